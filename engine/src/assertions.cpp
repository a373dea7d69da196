/*
 * Checks a step's assertions against the response it got. check_step hands each one to
 * check_assertion, which fills the variables of the expected value, reads the actual value as text
 * and compares the two; check_step then masks the result and keeps it in the outcome. Comparing
 * comes before masking, so a secret is compared by its real value, and a result taken straight
 * from check_assertion is still unmasked. Values stay text except under lessThan and greaterThan,
 * which parse both sides as numbers.
 */
#include "corvane/engine/assertions.hpp"

#include <re2/re2.h>

#include <charconv>
#include <optional>

#include "corvane/engine/engine.hpp"
#include "corvane/engine/mask.hpp"
#include "corvane/schema/json.hpp"

namespace corvane::engine {

namespace {

using schema::AssertSource;
using schema::AssertTest;

struct Value {
  std::optional<std::string> text;  // nullopt: the response has no such value
  std::string why;                  // what was missing, when text is nullopt
};

Value read_value(const schema::Assertion& a, const EngineResponse& response) {
  switch (a.from) {
    case AssertSource::status:
      return {std::to_string(response.status), {}};
    case AssertSource::duration:
      return {std::to_string(response.duration_ms), {}};
    case AssertSource::header:
    case AssertSource::body: {
      // Without a path a body assertion looks at the whole body, so `contains` works on text.
      if (a.from == AssertSource::body && !a.path) return {response.body, {}};
      // Reuses the extraction code, so a path means the same in an assertion as in an extraction.
      // The name "assert" matters: the tails cut from the error text below are spelled with it.
      schema::Extraction as_extraction{"assert",
                                       a.from == AssertSource::body ? schema::ExtractSource::body
                                                                    : schema::ExtractSource::header,
                                       a.path};
      auto value = extract_value(as_extraction, response);
      if (value) return {std::move(value).value(), {}};
      std::string why = value.error().payload;
      // The extraction's wording names a variable that an assertion does not have.
      for (std::string_view tail : {" for extraction 'assert'", "extraction 'assert' is "}) {
        auto at = why.find(tail);
        if (at != std::string::npos) why.erase(at, tail.size());
      }
      return {std::nullopt, std::move(why)};
    }
  }
  return {std::nullopt, "unknown source"};
}

// The whole text must be a number: "250" and "1e3" parse, while "250ms", " 250" and an empty text
// give nullopt.
std::optional<double> number(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string source_text(const schema::Assertion& a) {
  std::string out(schema::to_text(a.from));
  if (a.path && a.from != AssertSource::status && a.from != AssertSource::duration) {
    out += " " + *a.path;
  }
  return out;
}

}  // namespace

AssertionResult check_assertion(const schema::Assertion& assertion, const EngineResponse& response,
                                const schema::Environment& env) {
  AssertionResult r;
  r.source = source_text(assertion);
  r.test = std::string(schema::to_text(assertion.test));
  r.expected =
      assertion.test == AssertTest::exists ? assertion.value : substitute(assertion.value, env);
  Value v = read_value(assertion, response);
  if (assertion.test == AssertTest::exists) {
    r.actual = v.text ? "present" : v.why;
    // Passes when presence and expectation agree: a missing header with "false" gives false ==
    // false. Any value but "true" counts as "false".
    r.passed = v.text.has_value() == (r.expected == "true");
    return r;
  }
  // With no value to compare, the reason becomes `actual` and no test runs, not even notEquals.
  if (!v.text) {
    r.actual = std::move(v.why);
    return r;
  }
  r.actual = *v.text;
  const std::string& want = r.expected;
  switch (assertion.test) {
    case AssertTest::equals:
      r.passed = r.actual == want;
      break;
    case AssertTest::notEquals:
      r.passed = r.actual != want;
      break;
    case AssertTest::contains:
      // An empty expected text is found at position 0, so it passes for any value that is present.
      r.passed = r.actual.find(want) != std::string::npos;
      break;
    case AssertTest::matches: {
      RE2::Options options;
      options.set_log_errors(false);
      RE2 re(want, options);
      if (!re.ok()) {
        r.actual = "invalid regular expression: " + re.error();
        break;
      }
      // The match is unanchored: "20" matches "1200" unless the pattern has ^ and $. Filled-in
      // variables are read as pattern syntax too.
      r.passed = RE2::PartialMatch(r.actual, re);
      break;
    }
    case AssertTest::lessThan:
    case AssertTest::greaterThan: {
      auto have = number(r.actual);
      auto limit = number(want);
      if (!have) {
        r.actual += " (not a number)";
      } else if (!limit) {
        r.actual += " (the expected value is not a number)";
      } else {
        // Both limits are strict, so 250 is not less than 250. As text, "1000" would sort before
        // "250".
        r.passed = assertion.test == AssertTest::lessThan ? *have < *limit : *have > *limit;
      }
      break;
    }
    case AssertTest::exists:
      break;
  }
  return r;
}

}  // namespace corvane::engine

namespace corvane::engine {

// Assertions see the variables the step was sent with, not what its own extractions produce.
bool check_step(const schema::PipelineStep& step, StepOutcome& outcome,
                const schema::Environment& env) {
  bool held = true;
  const SecretMask mask(env);
  outcome.assertions.reserve(step.assertions.size());
  for (const auto& a : step.assertions) {
    outcome.assertions.push_back(check_assertion(a, outcome.response, env));
    mask.apply(outcome.assertions.back());
    // The assertion has already run by now, so one failure does not keep later ones from being
    // reported. A step without assertions holds.
    held = held && outcome.assertions.back().passed;
  }
  return held;
}

}  // namespace corvane::engine
