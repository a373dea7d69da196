/*
 * Feeds texts to parse_spec_text and parse_spec_tree and pins what comes back: equal values for
 * JSON text, and messages with line and column for text that cannot be read. Where a case goes to
 * both readers, both must report the same error. Each test checks that a result failed or
 * succeeded before it relies on error() or value().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "corvane/engine/spec.hpp"
#include "corvane/schema/yaml_value.hpp"

namespace corvane::engine {
namespace {

using schema::parse_json;
using schema::to_json;

TEST(SpecYaml, ReaderErrorsComeWithTheDocumentPrefix) {
  // The brackets balance, so depth is all that is wrong: the bracket at column 10001 opens level
  // 10001, one past the limit.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  const std::pair<std::string, std::string> cases[] = {
      {"a: *nope\n", "unknown alias `nope` at line 1 column 4"},
      {deep, "nesting deeper than 10000 levels at line 1 column 10001"},
  };
  for (const auto& [text, message] : cases) {
    const std::string expected =
        "spec resolution failed: document is not valid JSON/YAML: " + message;
    auto value = parse_spec_text(text);
    ASSERT_FALSE(value);
    // rfind with start 0 can match at index 0 alone, so this is a prefix test and the message may
    // go on after the position.
    EXPECT_EQ(value.error().text().rfind(expected, 0), 0u) << value.error().text();
    std::string copy = text;
    auto tree = parse_spec_tree(copy);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().text().rfind(expected, 0), 0u) << tree.error().text();
  }
}

// Texts the JSON reader accepts must read the same through the YAML reader.
TEST(SpecYaml, JsonTextsReadAlikeOnBothPaths) {
  // Includes a duplicate key, integers on both sides of the 64-bit limits, signed zeros, a
  // surrogate pair, tabs as indentation and the key <<, which YAML could take for a merge.
  const char* texts[] = {
      R"({"b":1,"a":2,"a":3})",
      R"([1, -0, 0.0, -0.0, 1e2, 1E-2, 2.5e+3, 123456789012345678, -9223372036854775808, -9223372036854775809])",
      R"([18446744073709551615, 18446744073709551616, 9223372036854775807, 9223372036854775808])",
      R"({"s": "quote \" backslash \\ slash \/ controls \b\f\n\r\t unicode \u00e9 \u2028 \ud83d\ude00 nul \u0000"})",
      "{\n\t\"tabbed\":\t[\n\t\t1,\n\t\t2\n\t]\n}",
      R"({"": "", "<<": {"x": null}, "200": true, "k": false})",
      R"({"deep": [[[[[[[[[[{"a": [{}]}]]]]]]]]]]})",
      R"({"utf8 ключ": "значение 日本語"})",
      "  \r\n {\"a\" : 1 }  \n",
  };
  for (const char* t : texts) {
    auto j = parse_json(t);
    ASSERT_TRUE(j) << t << ": " << j.error();
    auto y = schema::json_from_yaml(t);
    ASSERT_TRUE(y) << t << ": " << y.error();
    EXPECT_EQ(j.value(), y.value())
        << t << "\njson: " << to_json(j.value()) << "\nyaml: " << to_json(y.value());
    auto s = parse_spec_text(t);
    ASSERT_TRUE(s);
    EXPECT_EQ(s.value(), j.value());
  }
}

TEST(SpecYaml, TextNeitherJsonNorYamlGivesTheYamlMessage) {
  auto r = parse_spec_text("{\"a\": [1, 2}");
  ASSERT_FALSE(r);
  auto y = schema::json_from_yaml("{\"a\": [1, 2}");
  ASSERT_FALSE(y);
  EXPECT_EQ(r.error().text(),
            "spec resolution failed: document is not valid JSON/YAML: " + y.error());
  // Not JSON but valid YAML: a trailing comment.
  auto c = parse_spec_text("{\"paths\": {}} # served by x\n");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(to_json(c.value()), R"({"paths":{}})");
}

// A NUL ends the text for libfyaml; the rest of the description must not vanish unseen, on the
// YAML path nor on the JSON paths (the fast reader and its fallback).
TEST(SpecYaml, NulByteIsAnErrorAtItsPositionOnEveryPath) {
  // Built by count, since a std::string made from a literal holding just a NUL would be empty.
  const std::string kNul(1, '\0');
  const std::pair<std::string, std::string> cases[] = {
      {"openapi: 3.0.0\n# " + kNul + "\npaths:\n  /a: {}\n", " at line 2 column 3"},
      {"openapi: 3.0.0\npaths:\n  /a: {}" + kNul + "\n  /b: {}\n", " at line 3 column 9"},
      {"{\"openapi\": \"3.0.0\"," + kNul + "\n\"paths\": {\"/a\": {}}}", " at line 1 column 21"},
      {"{\"paths\": {\"/a" + kNul + "\": {}}}", " at line 1 column 15"},
      {"{\"paths\": {}}\n" + kNul, " at line 2 column 1"},
  };
  for (const auto& [text, where] : cases) {
    const std::string expected =
        "spec resolution failed: document is not valid JSON/YAML: character U+0000 is not allowed "
        "in YAML (write it escaped in a double-quoted text)" +
        where;
    auto value = parse_spec_text(text);
    ASSERT_FALSE(value) << to_json(value.value());
    EXPECT_EQ(value.error().text(), expected);
    std::string copy = text;
    auto tree = parse_spec_tree(copy);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().text(), expected);
  }
}

// The literal is split after the 0x95 escape because a hex escape takes in every hex digit that
// follows, and the next letter, a, is one.
TEST(SpecYaml, InvalidUtf8IsAnErrorAtItsPositionNotAHang) {
  // A directive holding invalid UTF-8 made the YAML reader loop for ever.
  const std::string text =
      "%s\x95"
      "agger: '2.0'\nhost: h\noinnba";
  // The percent sign and the s take columns 1 and 2; 0x95 is a continuation byte with no lead byte
  // before it, so the error is at column 3.
  const std::string expected =
      "spec resolution failed: document is not valid JSON/YAML: invalid UTF-8 at line 1 column 3";
  auto value = parse_spec_text(text);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().text(), expected);
  std::string copy = text;
  auto tree = parse_spec_tree(copy);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().text(), expected);
}

}  // namespace
}  // namespace corvane::engine
