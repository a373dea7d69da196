/*
 * Feeds YAML text to json_from_yaml and checks the resulting JSON value, or the error text when
 * the input must be refused. Plain conversions and errors run from tables of cases, while alias
 * expansion and deep nesting get documents built in loops, because their size is what is being
 * tested. The last test runs json_tree_from_yaml on the same texts and requires it to agree with
 * json_from_yaml. The tests share no state, so they can run in any order.
 */
#include "corvane/schema/yaml_value.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

namespace corvane::schema {
namespace {

// Folds both outcomes into one string so that a table row can expect either. The prefix cannot be
// mistaken for a result, since no JSON document starts with a capital E.
std::string yaml_json(std::string_view text) {
  auto r = json_from_yaml(text);
  if (!r) return "ERROR: " + r.error();
  return to_json(r.value());
}

// A json field of exactly "ERROR" means that the text must be refused, whatever the message; any
// other value is compared in full.
struct YamlCase {
  const char* name;
  const char* yaml;
  const char* json;
};

// Several rows pin exact boundaries. 18446744073709551615 is 2^64-1 and stays an integer, while
// one more becomes a double, shown by the trailing ".0". -9223372036854776000 lies below -2^63, so
// it also becomes a double and rounds to -9223372036854775808.0. A leading zero does not mean
// octal: 012 gives 12, but 0o17 gives 15.
TEST(YamlValue, ReadsIntoTheJsonModel) {
  const YamlCase cases[] = {
      {"keys sorted", "b: 1\na: 2\nC: 3\n", R"({"C":3,"a":2,"b":1})"},
      {"last duplicate wins", "a: 1\nb: 2\na: 3\n", R"({"a":3,"b":2})"},
      {"empty plain and tilde are null", "a:\nb: ~\nc: null\nd: Null\ne: NULL\n",
       R"({"a":null,"b":null,"c":null,"d":null,"e":null})"},
      {"booleans", "a: true\nb: True\nc: FALSE\nd: yes\ne: on\n",
       R"({"a":true,"b":true,"c":false,"d":"yes","e":"on"})"},
      {"integers", "a: 1\nb: -1\nc: +7\nd: 0x1F\ne: 0o17\nf: 012\ng: 0b11\n",
       R"({"a":1,"b":-1,"c":7,"d":31,"e":15,"f":12,"g":"0b11"})"},
      {"floats", "a: 1.5\nb: .5\nc: 1e3\nd: -2.50\ne: 1.\nf: 1_000\n",
       R"({"a":1.5,"b":0.5,"c":1000.0,"d":-2.5,"e":1.0,"f":"1_000"})"},
      {"big integers",
       "a: 18446744073709551615\nb: 18446744073709551616\nc: -9223372036854776000\n",
       R"({"a":18446744073709551615,"b":18446744073709551616.0,"c":-9223372036854775808.0})"},
      {"quoted scalars stay texts", "a: '1'\nb: \"true\"\nc: ''\nd: \"~\"\n",
       R"({"a":"1","b":"true","c":"","d":"~"})"},
      {"str tag", "a: !!str 12\nb: ! true\nc: !custom 5\n", R"({"a":"12","b":"true","c":5})"},
      {"keys as written", "200: ok\ntrue: t\n1.0: f\n~: n\n0x10: h\n'q': s\n",
       R"({"0x10":"h","1.0":"f","200":"ok","q":"s","true":"t","~":"n"})"},
      {"merge key is ordinary", "base: &b {x: 1}\nthing:\n  <<: *b\n  y: 2\n",
       R"({"base":{"x":1},"thing":{"<<":{"x":1},"y":2}})"},
      {"aliases followed", "a: &x [1, {k: v}]\nb: *x\nc: &s hello\nd: *s\n",
       R"({"a":[1,{"k":"v"}],"b":[1,{"k":"v"}],"c":"hello","d":"hello"})"},
      {"aliased key", "a: &k 200\nm:\n  *k : x\n", R"({"a":200,"m":{"200":"x"}})"},
      {"anchor redefined", "a: &x 1\nb: *x\nc: &x 2\nd: *x\n", R"({"a":1,"b":1,"c":2,"d":2})"},
      {"block text", "a: |\n  line 1\n  line 2\nb: >\n  folded\n  text\n",
       R"({"a":"line 1\nline 2\n","b":"folded text\n"})"},
      {"plain multi-word", "a: hello world: no\n", "ERROR"},
      {"block texts in a sequence and deeper", "- |\n  x\n- a:\n    b: >\n      y\n",
       R"(["x\n",{"a":{"b":"y\n"}}])"},
      {"block text no deeper than its key", "k:\n  a: |\n  x: y\n", "ERROR"},
      {"block text beside its empty key", "    : |\n    0\n     \n     \n     t:", "ERROR"},
      {"flow JSON", R"({"b": [1, 2.5, "x", null, true], "a": {}})",
       R"({"a":{},"b":[1,2.5,"x",null,true]})"},
      {"top-level scalar", "just text\n", R"("just text")"},
      {"top-level sequence", "- 1\n- a\n", R"([1,"a"])"},
      {"empty text", "", "null"},
      {"comment only", "# nothing\n", "null"},
      {"nested empty", "a: {}\nb: []\n", R"({"a":{},"b":[]})"},
      {"adjacent quote escapes", "a: 'it''''s'\n", R"({"a":"it''s"})"},
  };
  for (const auto& c : cases) {
    std::string got = yaml_json(c.yaml);
    if (std::string(c.json) == "ERROR") {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(got.rfind("ERROR: ", 0), 0u) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.json) << c.name;
    }
  }
}

// JSON has no literal for infinity or NaN, so these values are read from the result instead of
// being compared as text. 1e400 is beyond the range of a double and must become infinity, not an
// error.
TEST(YamlValue, SpecialFloats) {
  auto r = json_from_yaml("a: .inf\nb: -.Inf\nc: .NaN\nd: 1e400\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(std::isinf(r->find("a")->as_double()));
  EXPECT_LT(r->find("b")->as_double(), 0);
  EXPECT_TRUE(std::isnan(r->find("c")->as_double()));
  EXPECT_TRUE(std::isinf(r->find("d")->as_double()));
}

struct ErrorCase {
  const char* name;
  std::string yaml;
  const char* contains;
};

// Lines and columns count from 1, and the column points at the offending token: in "a: &x [1, *x]"
// the star is the 11th character.
TEST(YamlValue, ErrorsNameTheProblemAndPlace) {
  const ErrorCase cases[] = {
      {"bad indentation", "a: b\n  c: d\n", "line 1 column"},
      {"unclosed flow", "a: [1, 2\n", "line"},
      {"unknown alias", "a: *nope\n", "unknown alias `nope` at line 1 column 4"},
      {"alias inside its own anchor", "a: &x [1, *x]\n", "recursive alias `x` at line 1 column 11"},
      {"collection as key", "? [a]\n: 1\n", "a mapping key must be a scalar at line 1 column 3"},
      {"aliased collection as key", "a: &x [1]\nb:\n  *x : 1\n", "a mapping key must be a scalar"},
      {"several documents", "a: 1\n---\nb: 2\n", "more than one YAML document"},
      {"lone surrogate", "\"\\ud800\"", "line 1"},
  };
  for (const auto& c : cases) {
    auto r = json_from_yaml(c.yaml);
    // Stops the whole test if a text is accepted, because the next line needs an error to read.
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << c.name << ": " << r.error();
  }
}

TEST(YamlValue, AliasBombIsRefusedQuickly) {
  // Nine levels of ten aliases each would expand to 10^9 nodes.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each line lists the previous anchor ten times, so a1 stands for 100 scalars and a2 for 1000,
  // while the text itself stays under a kilobyte.
  for (int i = 1; i <= 9; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", " : "") + prev;
    bomb += "]\n";
  }
  auto start = std::chrono::steady_clock::now();
  auto r = json_from_yaml(bomb);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("the document expands to too much data through aliases"),
            std::string::npos)
      << r.error();
  // The time bound catches a reader that reports the right error only after doing most of the
  // expansion. A steady clock keeps system time changes out of the measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Counterpart to the test above: 2000 uses of a small mapping expand to roughly 12000 values,
// which the expansion limit must still allow.
TEST(YamlValue, ModestAliasUseIsFine) {
  std::string doc = "base: &b {x: 1, y: [1, 2, 3]}\nuses:\n";
  for (int i = 0; i < 2000; ++i) doc += "  - *b\n";
  auto r = json_from_yaml(doc);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->find("uses")->size(), 2000u);
}

// Recursion without a depth check could exhaust the stack here and kill the test process, so the
// reader has to stop with an error at its limit. The depth is twenty times that limit, tried with
// flow sequences, flow mappings and block sequences.
TEST(YamlValue, DeepNestingIsAnErrorNotACrash) {
  const std::size_t depth = 200000;
  std::string flow = std::string(depth, '[') + std::string(depth, ']');
  std::string flow_map;
  for (std::size_t i = 0; i < depth; ++i) flow_map += "{a: ";
  flow_map += "1" + std::string(depth, '}');
  std::string block;  // "- - - ... 1": block sequences nested on one line
  for (std::size_t i = 0; i < depth; ++i) block += "- ";
  block += "1\n";
  // Pointers avoid copying the texts, the largest of which is about a megabyte.
  for (const std::string* text : {&flow, &flow_map, &block}) {
    auto r = json_from_yaml(*text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("nesting deeper than 10000 levels"), std::string::npos)
        << r.error().substr(0, 200);
  }
}

// Neither line is too deep as written: the anchored value has 9990 levels. Following the alias
// puts those levels beneath more than ten others, so depth must be counted through aliases as well
// as brackets.
TEST(YamlValue, AliasesCannotDeepenPastTheLimit) {
  std::string deep(9990, '[');
  deep += std::string(9990, ']');
  std::string doc = "a: &d " + deep + "\nb: [[[[[[[[[[[[[[[[[[[[*d]]]]]]]]]]]]]]]]]]]]\n";
  auto r = json_from_yaml(doc);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("nesting deeper than 10000 levels"), std::string::npos) << r.error();
}

TEST(YamlValue, JsonTreeHoldsTheSameValue) {
  const char* texts[] = {
      "b: 1\na: [x, {k: &v 2}]\nc: *v\nd: ~\ne: 'q'\nf: 18446744073709551615\n",
      "- 1.5\n- -7\n- true\n",
      "",
  };
  for (const char* t : texts) {
    auto value = json_from_yaml(t);
    auto tree = json_tree_from_yaml(t);
    ASSERT_TRUE(value) << value.error();
    ASSERT_TRUE(tree) << tree.error();
    // Converting the tree back to a JSON value allows a direct comparison, covering an alias, an
    // integer above the signed 64-bit range and the empty text.
    EXPECT_EQ(tree->root().to_json(), value.value()) << t;
  }
  auto bad = json_tree_from_yaml("a: *nope\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown alias `nope` at line 1 column 4");
}

}  // namespace
}  // namespace corvane::schema
