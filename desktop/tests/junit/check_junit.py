#!/usr/bin/env python3
"""Validates a JUnit report against junit.xsd and checks that its counts agree with its content.

Prints one line per suite: name, then per test case classname:failures:errors:skipped, so the
calling test can compare what the report says with what the run did. Exit 1 with the reason when
the report is invalid.
"""
import os
import sys

from lxml import etree

schema = etree.XMLSchema(etree.parse(os.path.join(os.path.dirname(__file__), "junit.xsd")))
try:
    document = etree.parse(sys.argv[1])
except etree.XMLSyntaxError as e:
    sys.exit(f"not well-formed: {e}")
if not schema.validate(document):
    sys.exit("; ".join(str(e) for e in schema.error_log))

root = document.getroot()
totals = {"tests": 0, "failures": 0, "errors": 0}
for suite in root.iter("testsuite"):
    cases = suite.findall("testcase")
    counts = {
        "tests": len(cases),
        "failures": sum(1 for c in cases if c.find("failure") is not None),
        "errors": sum(1 for c in cases if c.find("error") is not None),
        "skipped": sum(1 for c in cases if c.find("skipped") is not None),
    }
    for key, value in counts.items():
        if int(suite.get(key, "0")) != value:
            sys.exit(f"suite {suite.get('name')}: {key}={suite.get(key)} but it holds {value}")
    for key in totals:
        totals[key] += counts[key]
    parts = [suite.get("name")]
    for c in cases:
        parts.append(f"{c.get('classname')}:{len(c.findall('failure'))}:{len(c.findall('error'))}"
                     f":{len(c.findall('skipped'))}")
    print(" ".join(parts))
for key, value in totals.items():
    if int(root.get(key)) != value:
        sys.exit(f"testsuites {key}={root.get(key)} but the suites hold {value}")
