/*
 * Checks how assertions on a response are judged, first by calling check_assertion on hand-built
 * responses, then through Engine::run_pipeline against a loopback server. The table pairs each
 * assertion with its verdict and the exact text reported as the actual value, so a change of
 * wording fails as surely as a change of logic. The pipeline tests separate two outcomes: a failed
 * assertion is recorded on its step while the run stays ok, but a send that fails turns the whole
 * run into an error.
 */
#include <gtest/gtest.h>

#include "corvane/engine/engine.hpp"
#include "support/loopback_server.hpp"

namespace corvane::engine {
namespace {

using schema::Assertion;
using schema::AssertSource;
using schema::AssertTest;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// Passing {} for the path leaves it unset. Rows on the status, the duration or the whole body are
// written that way; for a header an unset path is an error the table expects.
Assertion on(AssertSource from, std::optional<std::string> path, AssertTest test,
             std::string value) {
  return Assertion{from, std::move(path), test, std::move(value)};
}

TEST(CheckAssertion, EachTestOnEachSource) {
  // The header names are stored in lower case while some rows ask for Content-Type and ETag, so
  // the lookup has to ignore case. In the body, n is a number and s a string of digits, so that
  // ordering tests meet both.
  const EngineResponse r{201,
                         {{"content-type", "application/json; charset=utf-8"}, {"etag", "\"v1\""}},
                         R"({"token":"a.b-c","n":12.5,"list":[1,2],"s":"7"})",
                         42};
  // The name unset is left out on purpose for the row that needs an unknown placeholder. With re
  // holding ^a\. the value {{re}}( becomes ^a\.( and its open group makes the pattern invalid
  // after substitution, not before.
  const schema::Environment env{"e", {{"code", "201"}, {"part", "json"}, {"re", "^a\\."}}};
  struct Case {
    Assertion a;
    bool passed;
    std::string actual;
  };
  // Ordering tests are strict and numeric: status 201 is not greater than 201, while duration 42
  // is greater than 4e1, which reads as 40. For exists the value says which answer is wanted, so a
  // missing header passes with "false".
  const std::vector<Case> cases = {
      {on(AssertSource::status, {}, AssertTest::equals, "201"), true, "201"},
      {on(AssertSource::status, {}, AssertTest::equals, "{{code}}"), true, "201"},
      {on(AssertSource::status, {}, AssertTest::notEquals, "{{code}}"), false, "201"},
      {on(AssertSource::status, "ignored", AssertTest::lessThan, "300"), true, "201"},
      {on(AssertSource::status, {}, AssertTest::greaterThan, "201"), false, "201"},
      {on(AssertSource::duration, {}, AssertTest::lessThan, "500"), true, "42"},
      {on(AssertSource::duration, {}, AssertTest::greaterThan, "4e1"), true, "42"},
      {on(AssertSource::header, "Content-Type", AssertTest::contains, "{{part}}"), true,
       "application/json; charset=utf-8"},
      {on(AssertSource::header, "ETag", AssertTest::equals, "\"v1\""), true, "\"v1\""},
      {on(AssertSource::header, "X-Missing", AssertTest::equals, "a"), false,
       "header 'X-Missing' not found"},
      {on(AssertSource::header, "X-Missing", AssertTest::exists, "false"), true,
       "header 'X-Missing' not found"},
      {on(AssertSource::header, "etag", AssertTest::exists, "true"), true, "present"},
      {on(AssertSource::header, {}, AssertTest::exists, "true"), false,
       "missing the header name (`path`)"},
      {on(AssertSource::body, "token", AssertTest::matches, "^[A-Za-z0-9._-]+$"), true, "a.b-c"},
      {on(AssertSource::body, "token", AssertTest::matches, "{{re}}"), true, "a.b-c"},
      {on(AssertSource::body, "token", AssertTest::matches, "^b"), false, "a.b-c"},
      {on(AssertSource::body, "token", AssertTest::matches, "{{re}}("), false,
       "invalid regular expression: missing ): ^a\\.("},
      {on(AssertSource::body, "list", AssertTest::equals, "[1,2]"), true, "[1,2]"},
      {on(AssertSource::body, "list.5", AssertTest::equals, "1"), false,
       "path 'list.5' not found in body"},
      {on(AssertSource::body, "list.5", AssertTest::exists, "true"), false,
       "path 'list.5' not found in body"},
      {on(AssertSource::body, "n", AssertTest::lessThan, "12.6"), true, "12.5"},
      {on(AssertSource::body, "s", AssertTest::greaterThan, "6"), true, "7"},
      {on(AssertSource::body, "token", AssertTest::lessThan, "10"), false, "a.b-c (not a number)"},
      {on(AssertSource::body, "n", AssertTest::lessThan, "ten"), false,
       "12.5 (the expected value is not a number)"},
      {on(AssertSource::body, "n", AssertTest::lessThan, "{{unset}}"), false,
       "12.5 (the expected value is not a number)"},
      {on(AssertSource::body, {}, AssertTest::contains, "\"s\":\"7\""), true,
       R"({"token":"a.b-c","n":12.5,"list":[1,2],"s":"7"})"},
  };
  for (const auto& c : cases) {
    auto result = check_assertion(c.a, r, env);
    // Rows have no title, so the trace names one by its source, test and raw expected value.
    SCOPED_TRACE(result.source + " " + result.test + " " + c.a.value);
    EXPECT_EQ(result.passed, c.passed);
    EXPECT_EQ(result.actual, c.actual);
  }
  // A body that is not JSON gives the reader's reason, not a silent pass or a crash.
  const EngineResponse html{200, {}, "<html>", 1};
  auto not_json = check_assertion(on(AssertSource::body, "a", AssertTest::equals, "x"), html, env);
  EXPECT_FALSE(not_json.passed);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the reader's own reason unpinned.
  EXPECT_EQ(not_json.actual.rfind("response body is not JSON: ", 0), 0u) << not_json.actual;
  EXPECT_EQ(check_assertion(on(AssertSource::status, {}, AssertTest::equals, "{{code}}"), r, env)
                .expected,
            "201");
}

// Login answers 500 yet still carries a token, so one response can fail a status assertion and
// feed an extraction. Other targets are echoed back, which lets a later assertion see the URL that
// was really sent.
Reply api(const RecordedRequest& r) {
  if (r.target == "/login") return Reply::http(500, {}, R"({"token":"t1"})");
  return Reply::http(200, {}, R"({"echo":")" + r.target + "\"}");
}

schema::Request req(std::string name, std::string url) {
  schema::Request r;
  r.name = std::move(name);
  r.url = std::move(url);
  return r;
}

TEST(RunPipeline, FailedAssertionsAreRecordedAndTheRunGoesOnUnlessBailing) {
  LoopbackServer server(api);
  // The environment passed to the run is empty, so {{token}} in the second URL can be filled only
  // by what the login step extracts.
  RequestsByName requests{{"login", req("login", server.url("/login"))},
                          {"next", req("next", server.url("/next/{{token}}"))}};
  schema::PipelineStep login{"login", {{"token", schema::ExtractSource::body, "token"}}};
  // Expected verdicts in order: 500 against 200 fails, the token exists, and t1 against the
  // unfilled text {{token}} fails.
  login.assertions = {on(AssertSource::status, {}, AssertTest::equals, "200"),
                      on(AssertSource::body, "token", AssertTest::exists, "true"),
                      // the step's own extraction is not yet visible to its assertions
                      on(AssertSource::body, "token", AssertTest::equals, "{{token}}")};
  schema::PipelineStep next{"next", {}};
  next.assertions = {on(AssertSource::body, "echo", AssertTest::equals, "/next/{{token}}")};
  const schema::Pipeline p{"p", {login, next}};
  for (bool bail : {false, true}) {
    SCOPED_TRACE(bail ? "bail" : "go on");
    Engine engine;
    engine.set_bail(bail);
    auto run = engine.run_pipeline(p, requests, {"env", {}});
    // Failed assertions leave the run ok even when bailing; bailing only shortens the list of
    // steps.
    ASSERT_TRUE(run.ok()) << run.error().text();
    ASSERT_EQ(run->steps.size(), bail ? 1u : 2u);
    const auto& first = run->steps[0].assertions;
    ASSERT_EQ(first.size(), 3u);
    EXPECT_FALSE(first[0].passed);
    EXPECT_EQ(first[0].expected, "200");
    EXPECT_EQ(first[0].actual, "500");
    EXPECT_TRUE(first[1].passed);
    EXPECT_FALSE(first[2].passed);
    EXPECT_EQ(first[2].expected, "{{token}}");
    // The extraction is kept although the status assertion of the same step failed, with or
    // without bailing.
    EXPECT_EQ(run->steps[0].extracted, (schema::TextMap{{"token", "t1"}}));
    if (!bail) {
      ASSERT_EQ(run->steps[1].assertions.size(), 1u);
      // Both the URL and the expected value must have turned into /next/t1 for this to pass.
      EXPECT_TRUE(run->steps[1].assertions[0].passed) << run->steps[1].assertions[0].actual;
    }
  }
}

TEST(RunPipeline, AStepWhoseSendFailsFailsTheRunEvenWithAssertions) {
  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails and
  // there is no response to judge.
  RequestsByName requests{{"gone", req("gone", "http://127.0.0.1:1/")}};
  schema::PipelineStep step{"gone", {}};
  // An absent status might seem to satisfy this assertion, which is why it is used: the failed
  // send must still win.
  step.assertions = {on(AssertSource::status, {}, AssertTest::exists, "false")};
  Engine engine;
  auto run = engine.run_pipeline({"p", {step}}, requests, {"env", {}});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().text().rfind("HTTP request failed: ", 0), 0u) << run.error().text();
}

}  // namespace
}  // namespace corvane::engine
