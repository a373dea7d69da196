"""Large collections and export files, shared by the end-to-end tests and the window benchmark."""

import json

METHODS = ["GET", "POST", "PUT", "DELETE"]


def collection_yaml(count, name="big"):
    """A collection document of `count` requests, each with a header and every fourth with a body."""
    out = ["formatVersion: 1\nname: %s\nrequests:\n" % name]
    for i in range(count):
        method = METHODS[i % len(METHODS)]
        out.append("- name: request %d\n  protocol: http\n  method: %s\n  url: '{{base}}/items/%d'\n"
                   "  headers:\n    accept: application/json\n" % (i, method, i))
        if i % 4 == 1:
            out.append("  body:\n    contentType: application/json\n    content: '{\"id\": %d}'\n" % i)
    return "".join(out)


def har_json(count, url="http://127.0.0.1:9/items"):
    """A browser's recording of `count` requests to one address: every entry gets the same name at first."""
    entries = [{
        "request": {"method": "GET", "url": "%s?page=%d" % (url, i),
                    "headers": [{"name": "Host", "value": "127.0.0.1"}, {"name": "Accept", "value": "*/*"}]},
        "response": {"status": 200},
    } for i in range(count)]
    return json.dumps({"log": {"version": "1.2", "entries": entries}})


def har_collection(count, url="http://127.0.0.1:9/items"):
    """The collection har_json(count) imports as."""
    names = ["GET /items"] + ["GET /items (%d)" % n for n in range(2, count + 1)]
    return {"formatVersion": 1, "name": "recording", "requests": [
        {"name": names[i], "protocol": "http", "method": "GET", "url": url, "query": {"page": str(i)},
         "headers": {"Accept": "*/*"}} for i in range(count)]}
