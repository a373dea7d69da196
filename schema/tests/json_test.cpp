/*
 * Pins down the JSON layer from text to value and back: what parse_json accepts, the message and
 * position it gives for texts it refuses, and the exact bytes the writers produce. Several tests
 * read through parsed and compare the to_json output, so a change in key order or number format
 * shows up here. parse_json_unique_keys is held against parse_json, from which it may differ only
 * on repeated keys. Lines and columns count from 1.
 */
#include "corvane/schema/json.hpp"

#include <gtest/gtest.h>

#include "corvane/schema/json_unique.hpp"

namespace corvane::schema {
namespace {

// ASSERT_TRUE cannot be used in a function that returns a value, so a refused text records a
// failure and the caller goes on with a default Json.
Json parsed(std::string_view text) {
  auto r = parse_json(text);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error();
  return r.ok() ? *r : Json();
}

TEST(Json, NumbersKeepTheirKindAndWriteBack) {
  struct Case {
    const char* text;
    Json::Kind kind;
    const char* written;
  };
  // An integer is Int up to 2^63-1, UInt up to 2^64-1 and Double outside those ranges; the added
  // .0 keeps it a double when read again. -9223372036854776000 rounds to the nearest double,
  // -2^63, and is written with that value's digits. 1e-400 underflows to 0.0 instead of failing.
  const Case cases[] = {
      {"0", Json::Kind::Int, "0"},
      {"-0", Json::Kind::Int, "0"},
      {"9223372036854775807", Json::Kind::Int, "9223372036854775807"},
      {"-9223372036854775808", Json::Kind::Int, "-9223372036854775808"},
      {"9223372036854775808", Json::Kind::UInt, "9223372036854775808"},
      {"18446744073709551615", Json::Kind::UInt, "18446744073709551615"},
      {"18446744073709551616", Json::Kind::Double, "18446744073709551616.0"},
      {"-9223372036854776000", Json::Kind::Double, "-9223372036854775808.0"},
      {"1e16", Json::Kind::Double, "1e16"},
      {"1E+16", Json::Kind::Double, "1e16"},
      {"100.0", Json::Kind::Double, "100.0"},
      {"1.5", Json::Kind::Double, "1.5"},
      {"-0.0", Json::Kind::Double, "-0.0"},
      {"1.5e-7", Json::Kind::Double, "1.5e-07"},
      {"1e-400", Json::Kind::Double, "0.0"},
  };
  for (const auto& c : cases) {
    Json v = parsed(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(to_json(v), c.written) << c.text;
    // In an array, through the tree builder, the same holds.
    EXPECT_EQ(to_json(parsed(std::string("[") + c.text + "]")), std::string("[") + c.written + "]")
        << c.text;
  }
  EXPECT_DOUBLE_EQ(parsed("-9223372036854776000").as_double(), -9223372036854776000.0);
  EXPECT_EQ(json_number_text(1e16), "1e16");
  EXPECT_EQ(json_number_text(100.0), "100.0");
  // JSON has no literal for infinity, so null is written in its place.
  EXPECT_EQ(json_number_text(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(to_json(Json(18446744073709551615ull)), "18446744073709551615");
}

TEST(Json, ObjectsSortKeysAndKeepTheLastDuplicate) {
  Json v = parsed(R"({"b":1,"a":{"y":1,"x":2},"b":3,"":0})");
  EXPECT_EQ(to_json(v), R"({"":0,"a":{"x":2,"y":1},"b":3})");
  ASSERT_NE(v.find("b"), nullptr);
  EXPECT_EQ(v.find("b")->as_int(), 3);
  EXPECT_EQ(v.find("missing"), nullptr);
  // Byte order, not locale order: upper case before lower case, UTF-8 after ASCII.
  EXPECT_EQ(to_json(parsed(R"({"é":1,"b":2,"B":3})")), R"({"B":3,"b":2,"é":1})");
  Json built = Json::object({{"z", 1}, {"a", 2}, {"z", 3}});
  EXPECT_EQ(to_json(built), R"({"a":2,"z":3})");
  built.set("m", "x");
  EXPECT_EQ(to_json(built), R"({"a":2,"m":"x","z":3})");
  EXPECT_TRUE(built.erase("a"));
  EXPECT_EQ(to_json(built), R"({"m":"x","z":3})");
}

TEST(Json, RejectsWhatIsNotOneJsonValue) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty text"},
      {"\"\xFF\"", "invalid UTF-8 at line 1 column 2"},
      {"{\"\xC0\x80\":1}", "invalid UTF-8 at line 1 column 3"},
  };
  for (const auto& [text, message] : cases) {
    auto r = parse_json(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  // Anything after the one value, whatever simdjson calls it.
  for (std::string text :
       {"[1] x", "[1]]", "12 x", "1 2", "\"a\" x", "1] [2", "1],[2", "1,2", "]", "{", "[1,]",
        "{\"a\" 1}", "01", "1.", "nul", "true x", "'a'", "[NaN]", "1e400"}) {
    EXPECT_FALSE(parse_json(text).ok()) << text;
  }
}

// simdjson reads to the end of the text whatever it holds, but says neither what it found nor
// where.
TEST(Json, ControlCharactersAreErrorsAtTheirPosition) {
  // Built from a count, because a "\0" literal converts to an empty string.
  const std::string kNul(1, '\0');
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\":\"x\"," + kNul + "\"b\":\"y\"}",
       "control character U+0000 is not allowed here at line 1 column 10"},
      {"{\"a\":\"x" + kNul + "y\"}",
       "control character U+0000 is not allowed here at line 1 column 8"},
      {"{\"a\":\n\"x\"}" + kNul, "control character U+0000 is not allowed here at line 2 column 5"},
      {"[1,\n\x01 2]", "control character U+0001 is not allowed here at line 2 column 1"},
      {"[\"a\tb\"]", "control character U+0009 is not allowed here at line 1 column 4"},
  };
  for (const auto& [text, message] : cases) {
    auto json = parse_json(text);
    ASSERT_FALSE(json.ok()) << text;
    EXPECT_EQ(json.error(), message);
  }
  // Other errors say where the reader stopped.
  for (std::string text : {"{\"a\" 1}", "[1,\n2,,3]", "[1] x", "{\"a\":tru}"}) {
    auto json = parse_json(text);
    ASSERT_FALSE(json.ok()) << text;
    EXPECT_NE(json.error().find(" at line "), std::string::npos) << json.error();
  }
}

// Command arguments refuse what parse_json lets the last of wins, saying which key and where.
TEST(Json, UniqueKeysReaderRefusesARepeatedKeyAtItsPlace) {
  // Puts the repeat after 300 other members. The closing piece "k7":0} is seven characters long,
  // so its opening quote is at column size - 6.
  std::string wide = "{";
  for (int i = 0; i < 300; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += "\"k7\":0}";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 8"},
      {"{\"z\":1,\n \"b\":{\"x\":[],\"x\":[]},\n \"a\":2}",
       "duplicate field `x` at line 2 column 14"},
      {R"([{"n":"r","m":"GET"},{"m":"GET","n":"s","m":"PUT"}])",
       "duplicate field `m` at line 1 column 41"},
      {R"({"\u0061":1,"a":2})", "duplicate field `a` at line 1 column 13"},
      {wide, "duplicate field `k7` at line 1 column " + std::to_string(wide.size() - 6)},
  };
  for (const auto& [text, message] : cases) {
    auto unique = parse_json_unique_keys(text);
    ASSERT_FALSE(unique.ok()) << text;
    EXPECT_EQ(unique.error(), message);
    EXPECT_TRUE(parse_json(text).ok()) << text;
  }
  // Anything else reads exactly as parse_json reads it, errors included.
  for (const char* text :
       {R"({"b":{"a":1,"c":[{"a":1},{"a":2}]},"a":"b"})", "[1,\"x\"]", "{\"a\":"}) {
    auto unique = parse_json_unique_keys(text);
    auto plain = parse_json(text);
    // Agreement is settled first, because the branches below read a value or an error from both
    // results.
    ASSERT_EQ(unique.ok(), plain.ok()) << text;
    if (plain.ok()) {
      EXPECT_EQ(*unique, *plain);
    } else {
      EXPECT_EQ(unique.error(), plain.error());
    }
  }
}

TEST(Json, DeepNestingIsRejectedWithoutCrashing) {
  for (char open : {'[', '{'}) {
    std::string text;
    // An array level adds one character and an object level five, so the 10001st opening is at
    // column 10001 or at 10000 * 5 + 1 = 50001.
    for (int i = 0; i < 200000; ++i) text += open == '[' ? "[" : "{\"a\":";
    text += "1";
    text += std::string(200000, open == '[' ? ']' : '}');
    auto r = parse_json(text);
    ASSERT_FALSE(r.ok());
    // At the first value past the limit.
    EXPECT_EQ(r.error(), open == '[' ? "nesting too deep at line 1 column 10001"
                                     : "nesting too deep at line 1 column 50001");
  }
  std::string within = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
  EXPECT_TRUE(parse_json(within).ok());
}

TEST(Json, WritesPrettyWithTwoSpaces) {
  Json v = parsed(R"({"b":[1,{"c":null}],"a":"x","e":[],"o":{},"t":true})");
  EXPECT_EQ(to_json_pretty(v),
            "{\n"
            "  \"a\": \"x\",\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": null\n"
            "    }\n"
            "  ],\n"
            "  \"e\": [],\n"
            "  \"o\": {},\n"
            "  \"t\": true\n"
            "}");
  EXPECT_EQ(to_json(v), R"({"a":"x","b":[1,{"c":null}],"e":[],"o":{},"t":true})");
}

TEST(Json, EscapesStrings) {
  const char raw[] = "q\"b\\n\n r\r t\t \x01 \x1f \x7f \xE2\x80\xA8 \xC3\xA9 /\b\f\0";
  // raw ends in an explicit NUL and then the literal's own terminator; subtracting 1 drops only
  // the terminator, so the NUL is tested too.
  const std::string text(raw, sizeof raw - 1);
  std::string out;
  append_json_string(out, text);
  EXPECT_EQ(
      out,
      "\"q\\\"b\\\\n\\n r\\r t\\t \\u0001 \\u001f \x7f \xE2\x80\xA8 \xC3\xA9 /\\b\\f\\u0000\"");
  // What is written reads back to the same text.
  auto back = parse_json(out);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->as_string(), text);
  // The surrogate pair joins into one four-byte character, and \/ reads as a plain slash.
  EXPECT_EQ(parsed(R"("\u00e9\ud83d\ude00\/")").as_string(), "\xC3\xA9\xF0\x9F\x98\x80/");
}

TEST(Json, Utf8Helpers) {
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("caf\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  // The literal is split because b is a hex digit and would be taken into the \xFF escape.
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_valid_utf8("a\xE2\x82"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_valid_utf8("ok \xC3\xA9"), "ok \xC3\xA9");

  // One U+FFFD per maximal invalid subpart.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
    // Byte offset of the first bad sequence, or the length when there is none: the last case has 6
    // + 4 = 10 bytes.
    std::size_t first_invalid;
  };
  // F0 9F 98 is a valid beginning cut short, so it counts as one subpart and gives one
  // replacement. 80 can never follow E0, so E0 80 80 breaks into three.
  for (const Case& c : std::vector<Case>{
           {"\xF0\x9F\x98x", r + "x", 0},                // truncated four-byte sequence
           {"\xF0\x9F\x98\xC3\xA9", r + "\xC3\xA9", 0},  // truncated, then a whole one
           {"a\xE0\x80\x80", "a" + r + r + r, 1},        // overlong
           {"\xED\xA0\x80", r + r + r, 0},               // surrogate
           {"\xF4\x90\x80\x80", r + r + r + r, 0},       // beyond U+10FFFF
           {"\xC0\xAF", r + r, 0},
           {"ab\xE2\x82", "ab" + r, 2},
           {"whole \xF0\x9F\x98\x80", "whole \xF0\x9F\x98\x80", 10},
       }) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(first_invalid_utf8(c.in), c.first_invalid) << c.in;
  }
}

}  // namespace
}  // namespace corvane::schema
