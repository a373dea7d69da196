#include "corvane/schema/json_tree.hpp"

#include <gtest/gtest.h>

#include <string>

#include "corvane/schema/json.hpp"

namespace corvane::schema {
namespace {

// The tree must read every text as parse_json does: the same value or the same error, and write
// the same compact text. Texts the fast reader refuses (integers below the 64-bit range) go
// through the other reader, so both paths are covered here.
TEST(JsonTree, ReadsAndWritesExactlyAsTheJsonValue) {
  const std::string cases[] = {
      R"({"b":1,"a":{"y":1,"x":2},"b":3,"":0})",
      R"({"é":1,"b":2,"B":3,"b":{"deep":[1,2,{"z":null,"a":true}]}})",
      R"([0,-0,9223372036854775807,-9223372036854775808,9223372036854775808,18446744073709551615])",
      R"([18446744073709551616,1e16,1E+16,100.0,1.5,-0.0,1.5e-7,1e-400,0.1])",
      R"({"big":-9223372036854776000,"k":"v","k":"w","a":[{"y":1,"y":2}]})",
      R"(["", "\"", "\\", "\n\r\t\b\f", "\u0001\u001f", "\u00e9\u20ac\ud83d\ude00", "a\/b"])",
      R"({"z":1,"y":2,"x":3,"w":4,"v":5,"u":6,"t":7,"s":8,"r":9,"q":10,"p":11,"o":12,"n":13,
          "m":14,"l":15,"k":16,"j":17,"i":18,"h":19,"g":20,"f":21,"e":22,"d":23,"c":24,"b":25,
          "a":26,"aa":27,"ab":28,"ac":29,"ad":30,"ae":31,"af":32,"ag":33,"a":34,"z":35})",
      "  \"root string\"  ",
      "true",
      "null",
      "12",
      "{}",
      "[]",
  };
  for (const std::string& text : cases) {
    auto json = parse_json(text);
    ASSERT_TRUE(json.ok()) << text;
    auto tree = JsonTree::parse(text);
    ASSERT_TRUE(tree.ok()) << text << ": " << tree.error();
    EXPECT_EQ(tree->root().to_json(), json.value()) << text;
    std::string written;
    append_json(written, tree->root());
    EXPECT_EQ(written, to_json(json.value())) << text;
    // A tree made from the value is the same tree.
    std::string from_value;
    append_json(from_value, JsonTree::from(json.value()).root());
    EXPECT_EQ(from_value, written) << text;
  }
}

TEST(JsonTree, RefusesWhatParseJsonRefusesWithItsMessage) {
  const std::string cases[] = {
      "",
      "{",
      R"({"a":1,})",
      "[1] [2]",
      "1e400",
      "\"\xff\"",
      "[\"a\x01\"]",
      std::string("{\"a\":1,\0\"b\":2}", 14),
      std::string("{\"a\":\"x\0\"}", 10),
      std::string("[1]\0", 4),
      "nul",
      std::string(10001, '[') + std::string(10001, ']'),
  };
  for (const std::string& text : cases) {
    std::string shown = text.substr(0, 40);
    auto json = parse_json(text);
    ASSERT_FALSE(json.ok()) << shown;
    auto tree = JsonTree::parse(text);
    ASSERT_FALSE(tree.ok()) << shown;
    EXPECT_EQ(tree.error(), json.error()) << shown;
  }
  std::string deepest = std::string(9999, '[') + std::string(9999, ']');
  EXPECT_TRUE(JsonTree::parse(deepest).ok());
}

// Strings of every length up to past two blocks of sixteen, with each character that needs an
// escape at each position: the writer's short and long paths must agree with the Json writer.
TEST(JsonTree, WritesEveryStringAsTheJsonWriterDoes) {
  Json::Array items;
  for (char special : std::string("\"\\\n\x01\x1f\x7f")) {
    for (std::size_t length = 0; length <= 40; ++length) {
      std::string clean(length, 'x');
      items.push_back(Json(clean));
      for (std::size_t at = 0; at < length; ++at) {
        std::string s = clean;
        s[at] = special;
        items.push_back(Json(s));
      }
    }
  }
  items.push_back(Json(std::string("\xc3\xa9\xe2\x82\xac")));
  Json value(std::move(items));
  std::string expected = to_json(value);
  std::string written;
  append_json(written, JsonTree::from(value).root());
  EXPECT_EQ(written, expected);
  auto parsed = JsonTree::parse(expected);
  ASSERT_TRUE(parsed.ok());
  written.clear();
  append_json(written, parsed->root());
  EXPECT_EQ(written, expected);
}

TEST(JsonTree, ViewsFindIterateAndOutliveMoves) {
  std::string text = R"({"paths":{"/b":{"get":{}},"/a":{"post":{}}},"list":[1,"two",null],"n":-3})";
  auto parsed = JsonTree::parse_in_place(text);
  ASSERT_TRUE(parsed.ok());
  JsonTree tree = std::move(parsed).value();
  JsonView root = tree.root();
  JsonTree moved = std::move(tree);
  ASSERT_TRUE(root.is_object());
  EXPECT_EQ(root.size(), 3u);
  EXPECT_FALSE(root.find("missing"));
  EXPECT_FALSE(root.find("n").find("x"));
  EXPECT_EQ(root.find("n").as_int(), -3);
  std::string keys;
  for (auto [key, value] : root.find("paths").members())
    keys += std::string(key) + (value.is_object() ? ";" : "?");
  EXPECT_EQ(keys, "/a;/b;");
  JsonView list = root.find("list");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.at(1).as_string(), "two");
  EXPECT_TRUE(list.at(2).is_null());
  std::size_t n = 0;
  for (JsonView item : list.items()) n += item ? 1 : 0;
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(root.find("n").items().size(), 0u);
  EXPECT_TRUE(JsonView().is_null());
  EXPECT_EQ(JsonView().size(), 0u);
}

}  // namespace
}  // namespace corvane::schema
