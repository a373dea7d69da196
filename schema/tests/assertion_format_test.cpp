/*
 * Tests how step assertions are read from YAML and JSON and written back. Each YAML case is a
 * fragment appended to a shared head, so one table row describes one step. Accepted fragments are
 * checked through the YAML text and again through the JSON form; refused ones are compared with
 * the full error message, position included.
 */
#include <gtest/gtest.h>

#include "corvane/schema/collection.hpp"

namespace corvane::schema {
namespace {

constexpr const char* kHead =
    "formatVersion: 1\nname: x\npipelines:\n- name: p\n  steps:\n  - request: login\n";

// Shared by both tables; in kErrors the written field holds the expected error message instead of
// a document.
struct Case {
  const char* what;
  const char* steps;    // the rest of the step after its request line
  const char* written;  // nullptr: written back byte for byte
};

// The last case shows what the writer normalises: the empty extract list is dropped, flow style
// becomes block style, from moves to the front, 200 gains quotes as a text, and True becomes true.
const Case kRoundTrips[] = {
    {"a step without assertions", "    extract:\n    - var: t\n      from: body\n      path: a.b\n",
     nullptr},
    {"every source and test, in written order",
     "    assert:\n"
     "    - from: status\n      equals: '200'\n"
     "    - from: body\n      path: token\n      matches: ^[A-Za-z0-9._-]+$\n"
     "    - from: header\n      path: Content-Type\n      contains: json\n"
     "    - from: duration\n      lessThan: '500'\n"
     "    - from: duration\n      greaterThan: '0'\n"
     "    - from: body\n      path: id\n      notEquals: '{{old}}'\n"
     "    - from: header\n      path: Location\n      exists: false\n"
     "    - from: body\n      path: a\n      exists: true\n"
     "    extract:\n    - var: token\n      from: body\n      path: token\n",
     nullptr},
    {"plain scalars become texts; a YAML boolean of another spelling is still a boolean",
     "    extract: []\n    assert: [{equals: 200, from: status}, {from: body, path: a, exists: "
     "True}]\n",
     "    assert:\n    - from: status\n      equals: '200'\n    - from: body\n      path: a\n"
     "      exists: true\n"},
};

TEST(AssertionFormat, ReadsAndWritesBack) {
  for (const auto& c : kRoundTrips) {
    SCOPED_TRACE(c.what);
    std::string in = std::string(kHead) + c.steps;
    auto read = from_yaml(in);
    // An assertion that stops the test, because the result is dereferenced below.
    ASSERT_TRUE(read.ok()) << read.error();
    auto written = to_yaml(*read);
    ASSERT_TRUE(written.ok());
    // A null written field means the input itself is the expected output, which pins key order and
    // quoting as well as content.
    EXPECT_EQ(*written, c.written ? std::string(kHead) + c.written : in);
    // The JSON form carries the same records.
    auto json = parse_json(to_json_text(*read));
    ASSERT_TRUE(json.ok());
    auto back = collection_from_json(*json);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, *read);
  }
}

TEST(AssertionFormat, JsonFormWritesExistsAsABoolean) {
  auto c = from_yaml(std::string(kHead) +
                     "    assert:\n    - {from: header, path: ETag, exists: false}\n"
                     "    - {from: status, lessThan: '400'}\n");
  ASSERT_TRUE(c.ok()) << c.error();
  std::string json = to_json_text(*c);
  // The searched text runs from the opening to the closing bracket of the array, so an extra key
  // in either record, such as an empty path, would break the match.
  EXPECT_NE(json.find(R"("assert":[{"from":"header","path":"ETag","exists":false},)"
                      R"({"from":"status","lessThan":"400"}])"),
            std::string::npos)
      << json;
}

const Case kErrors[] = {
    {"no source", "    assert:\n    - equals: '1'\n",
     "pipelines[0].steps[0].assert[0]: missing field `from` at line 8 column 7"},
    {"no test", "    assert:\n    - from: status\n",
     "pipelines[0].steps[0].assert[0]: missing test: one of `equals`, `notEquals`, `contains`, "
     "`matches`, `lessThan`, `greaterThan`, `exists` at line 8 column 7"},
    {"two tests", "    assert:\n    - from: status\n      equals: '1'\n      lessThan: '3'\n",
     "pipelines[0].steps[0].assert[0]: more than one test: `equals` `lessThan` at line 8 column 7"},
    {"a pattern RE2 cannot compile is refused where it stands",
     "    assert:\n    - from: body\n      path: a\n      matches: (unclosed\n",
     "pipelines[0].steps[0].assert[0].matches: invalid regular expression: missing ): (unclosed "
     "at line 10 column 16"},
    {"backreferences are not linear-time and RE2 has none",
     "    assert:\n    - {from: body, path: a, matches: '(a)\\1'}\n",
     "pipelines[0].steps[0].assert[0].matches: invalid regular expression: invalid escape "
     "sequence: \\1 at line 8 column 38"},
    {"exists takes a boolean", "    assert:\n    - {from: body, path: a, exists: 'yes'}\n",
     "pipelines[0].steps[0].assert[0].exists: invalid type: string \"yes\", expected a boolean at "
     "line 8 column 37"},
    {"unknown source", "    assert:\n    - {from: cookie, equals: a}\n",
     "pipelines[0].steps[0].assert[0].from: unknown variant `cookie`, expected one of `status`, "
     "`header`, `body`, `duration` at line 8 column 14"},
};

TEST(AssertionFormat, ReadingErrorsNameTheProblemAndItsPosition) {
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.what);
    auto result = from_yaml(std::string(kHead) + c.steps);
    ASSERT_FALSE(result.ok());
    // The whole message is compared, so a change in wording, key path or position fails the test.
    EXPECT_EQ(result.error(), c.written);
  }
}

// One document has a reversed character range, the other a string where exists needs a boolean. No
// message is compared here, only the refusal.
TEST(AssertionFormat, JsonFormRefusesAnInvalidPatternAndATextForExists) {
  const char* bad[] = {
      R"({"formatVersion":1,"name":"x","pipelines":[{"name":"p","steps":[{"request":"r",)"
      R"("assert":[{"from":"body","path":"a","matches":"[z-a]"}]}]}]})",
      R"({"formatVersion":1,"name":"x","pipelines":[{"name":"p","steps":[{"request":"r",)"
      R"("assert":[{"from":"body","path":"a","exists":"true"}]}]}]})",
  };
  for (const char* text : bad) {
    auto json = parse_json(text);
    // Both texts are well-formed JSON, so the refusal must come from collection_from_json and not
    // from the parser.
    ASSERT_TRUE(json.ok());
    EXPECT_FALSE(collection_from_json(*json).ok()) << text;
  }
}

}  // namespace
}  // namespace corvane::schema
