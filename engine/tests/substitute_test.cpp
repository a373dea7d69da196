/*
 * Checks the filling of {{name}} placeholders, first in plain text with substitute and then in a
 * whole request with resolve. The text cases pin down that variables are applied one after another
 * in name order, which decides whether a placeholder brought in by a value is filled as well. The
 * request cases share sample() and check which parts are filled and which stay as written.
 */
#include <gtest/gtest.h>

#include "corvane/engine/engine.hpp"

namespace corvane::engine {
namespace {

using schema::Environment;
using schema::Request;

Environment env(schema::TextMap vars) { return Environment{"test", std::move(vars)}; }

TEST(Substitute, PlainReplacementInNameOrder) {
  struct Case {
    const char* name;
    std::string text;
    schema::TextMap vars;
    std::string expected;
  };
  // With a = {{b}} and b = x, the text {{a}} becomes {{b}} and then x, since b has its turn after
  // a. The other way round, b brings in {{a}} when the turn of a is over, so it stays. Within one
  // turn the search goes on after the inserted value: {{x}}}} with x = {{x becomes {{x}}, which is
  // not filled again.
  const std::vector<Case> cases = {
      {"filled", "/users/{{id}}", {{"id", "7"}}, "/users/7"},
      {"spaces inside braces are not trimmed", "/users/{{ id }}", {{"id", "7"}}, "/users/{{ id }}"},
      {"missing stays, rest filled", "{{missing}}/{{id}}", {{"id", "7"}}, "{{missing}}/7"},
      {"every occurrence", "{{x}}-{{x}}-{{x}}", {{"x", "ab"}}, "ab-ab-ab"},
      {"later variable fills an inserted placeholder", "{{a}}", {{"a", "{{b}}"}, {"b", "x"}}, "x"},
      {"earlier variable does not", "{{b}}", {{"a", "x"}, {"b", "{{a}}"}}, "{{a}}"},
      {"case sensitive names", "{{Id}} {{id}} {{ID}}", {{"Id", "1"}, {"id", "2"}}, "1 2 {{ID}}"},
      {"empty name fills {{}}", "a{{}}b", {{"", "-"}}, "a-b"},
      {"names with dots, dashes, spaces, non-ASCII",
       "{{a.b}}{{c-d}}{{e f}}{{é}}",
       {{"a.b", "1"}, {"c-d", "2"}, {"e f", "3"}, {"é", "4"}},
       "1234"},
      {"unterminated is text", "{{id", {{"id", "7"}}, "{{id"},
      {"no overlap, search continues after the value", "{{x}}}}", {{"x", "{{x"}}, "{{x}}"},
      {"braces join a value into a later placeholder",
       "{{{{a}}}}",
       {{"a", "b"}, {"b", "ok"}},
       "ok"},
      {"empty set", "{{a}}", {}, "{{a}}"},
      {"value inserted verbatim", "{{v}}", {{"v", " $1 \\n "}}, " $1 \\n "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(substitute(c.text, env(c.vars)), c.expected) << c.name;
  }
}

// Puts placeholders also where they must survive: in the name, the query and header names, the
// content type and the auth provider.
Request sample() {
  Request r;
  r.name = "get {{id}}";
  r.protocol = schema::Protocol::http;
  r.method = schema::HttpMethod::POST;
  r.url = "{{base}}/users/{{id}}";
  r.query = {{"q-{{n}}", "{{n}}"}, {"plain", "x"}};
  r.headers = {{"X-{{n}}", "v{{n}}"}};
  r.body = schema::Body{"{{ct}}", R"({"id":{{id}}})"};
  r.auth = schema::AuthRef{"{{provider}}"};
  return r;
}

TEST(Resolve, FillsOnlyUrlQueryValuesHeaderValuesAndBodyContent) {
  Request in = sample();
  const Request copy = in;
  // The set has values for `ct` and `provider` too, so a placeholder left in those parts shows
  // that the part is not filled, not that a variable was missing.
  Request out = resolve(in, env({{"base", "http://h"},
                                 {"id", "7"},
                                 {"n", "3"},
                                 {"ct", "text/plain"},
                                 {"provider", "p"}}));
  EXPECT_EQ(in, copy);
  EXPECT_EQ(out.name, "get {{id}}");
  EXPECT_EQ(out.method, schema::HttpMethod::POST);
  EXPECT_EQ(out.url, "http://h/users/7");
  EXPECT_EQ(out.query, (schema::TextMap{{"q-{{n}}", "3"}, {"plain", "x"}}));
  EXPECT_EQ(out.headers, (schema::TextMap{{"X-{{n}}", "v3"}}));
  ASSERT_TRUE(out.body);
  EXPECT_EQ(out.body->contentType, "{{ct}}");
  // The placeholder is followed directly by the closing brace of the JSON object, which has to
  // remain.
  EXPECT_EQ(out.body->content, R"({"id":7})");
  ASSERT_TRUE(out.auth);
  EXPECT_EQ(out.auth->provider, "{{provider}}");
}

TEST(Resolve, EmptySetAndAbsentBody) {
  Request in = sample();
  // Without variables the result equals the input in full.
  EXPECT_EQ(resolve(in, env({})), in);
  in.body.reset();
  in.auth.reset();
  EXPECT_EQ(resolve(in, env({{"id", "1"}})).body, std::nullopt);
}

}  // namespace
}  // namespace corvane::engine
