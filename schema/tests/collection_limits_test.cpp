// Hostile documents: each must end in a clear error (or a correct read) without exhausting the
// stack or memory.

#include <gtest/gtest.h>

#include "corvane/schema/collection.hpp"

namespace corvane::schema {
namespace {

const std::string kHead = "formatVersion: 1\nname: x\n";

TEST(CollectionLimits, AliasBombThroughRecordsFailsFast) {
  // 100,000 requests that are each a 1,000-header request: 10^8 headers from 1 MB of text.
  std::string text = kHead + "shared: &h {";
  for (int i = 0; i < 1000; ++i) text += (i ? ", h" : "h") + std::to_string(i) + ": v";
  text += "}\nrequests:\n- &r {name: a, method: GET, url: u, headers: *h}\n";
  for (int i = 0; i < 100000; ++i) text += "- *r\n";
  auto c = from_yaml(text);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().find("expands to too much data through aliases"), std::string::npos)
      << c.error();
}

TEST(CollectionLimits, AliasBombOfLongTextsFailsFast) {
  // A 1 MB text repeated 10,000 times through aliases would be 10 GB.
  std::string text =
      kHead + "big: &b " + std::string(1 << 20, 'x') + "\nenvironments:\n- name: e\n  variables:\n";
  for (int i = 0; i < 10000; ++i) text += "    k" + std::to_string(i) + ": *b\n";
  auto c = from_yaml(text);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().find("expands to too much data through aliases"), std::string::npos)
      << c.error();
}

TEST(CollectionLimits, ClassicAliasBombInAnUnknownKeyIsSkipped) {
  // Nine levels of ten aliases each: 10^9 leaves if expanded. Unknown keys are never walked.
  std::string text = kHead + "lol:\n  a0: &a0 [lol]\n";
  for (int level = 1; level < 10; ++level) {
    text += "  a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) text += (i ? ", *a" : "*a") + std::to_string(level - 1);
    text += "]\n";
  }
  auto c = from_yaml(text);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->name, "x");
}

TEST(CollectionLimits, AliasesWithinTheBoundRead) {
  // Shared headers used by many requests are normal use.
  std::string text = kHead + "shared: &h {Accept: text/plain, X-Team: core}\nrequests:\n";
  for (int i = 0; i < 5000; ++i)
    text += "- {name: r" + std::to_string(i) + ", method: GET, url: u, headers: *h}\n";
  auto c = from_yaml(text);
  ASSERT_TRUE(c.ok()) << c.error();
  ASSERT_EQ(c->requests.size(), 5000u);
  EXPECT_EQ(c->requests[4999].headers.at("X-Team"), "core");
}

TEST(CollectionLimits, DeepNestingIsAnErrorNotACrash) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"flow sequences",
       kHead + "deep: " + std::string(200000, '[') + std::string(200000, ']') + "\n"},
      {"flow mappings",
       kHead + "deep: " + std::string(200000, '{') + std::string(200000, '}') + "\n"},
      {"block sequences",
       [] {
         std::string t = kHead + "deep:\n";
         for (int i = 0; i < 200000; ++i) t += "- ";
         return t + "x\n";
       }()},
      {"as the root", std::string(200000, '[') + std::string(200000, ']')},
  };
  for (const auto& c : cases) {
    auto r = from_yaml(c.text);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error().find("nesting deeper than 10000 levels"), std::string::npos)
        << c.what << ": " << r.error();
  }
  // Just inside the limit is fine.
  std::string ok = kHead + "deep: " + std::string(9990, '[') + std::string(9990, ']') + "\n";
  EXPECT_TRUE(from_yaml(ok).ok());
}

TEST(CollectionLimits, InvalidUtf8IsAnError) {
  const std::pair<std::string, std::string> cases[] = {
      {kHead + "notes: \xFF\n", "invalid UTF-8 at line 3 column 8"},
      {"\xC0\x80", "invalid UTF-8 at line 1 column 1"},
      {kHead + "# \xED\xA0\x80 surrogate in a comment\n", "invalid UTF-8 at line 3 column 3"},
      {kHead + "notes: \xE2\x82\n", "invalid UTF-8 at line 3 column 8"},
  };
  for (const auto& [text, message] : cases) {
    auto r = from_yaml(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), message);
  }
}

TEST(CollectionLimits, ControlCharactersAndNulBytesAreErrorsOrText) {
  // Whatever libfyaml accepts must read as text; nothing may crash.
  for (std::string bad : {std::string("name: a\0b\n", 10), std::string("name: \x01\n"),
                          std::string("name: \"\x01\"\n")}) {
    auto r = from_yaml("formatVersion: 1\n" + bad);
    if (r.ok()) {
      EXPECT_FALSE(r->name.empty());
    }
  }
}

// libfyaml takes a NUL for the end of the text: what follows it would be dropped without a word,
// and a save would then write the shortened document over the file.
TEST(CollectionLimits, CharactersYamlForbidsAreErrorsAtTheirPosition) {
  const std::string kRest =
      "requests:\n- name: a\n  method: GET\n  url: u\nenvironments:\n- name: e\n";
  const std::string kAdvice = " is not allowed in YAML (write it escaped in a double-quoted text)";
  const std::pair<std::string, std::string> cases[] = {
      {"formatVersion: 1\nname: keep\n# " + std::string(1, '\0') + " comment\n" + kRest,
       "character U+0000" + kAdvice + " at line 3 column 3"},
      {"formatVersion: 1" + std::string(1, '\0') + "\nname: keep\n" + kRest,
       "character U+0000" + kAdvice + " at line 1 column 17"},
      {"formatVersion: 1\nname: \"ke" + std::string(1, '\0') + "ep\"\n" + kRest,
       "character U+0000" + kAdvice + " at line 2 column 10"},
      {kHead + kRest + std::string(1, '\0'), "character U+0000" + kAdvice + " at line 9 column 1"},
      {kHead + "# \x01 comment\n" + kRest, "character U+0001" + kAdvice + " at line 3 column 3"},
      {kHead + "\x1B" + kRest, "character U+001B" + kAdvice + " at line 3 column 1"},
      {"formatVersion: 1\nname: k\x7F\n", "character U+007F" + kAdvice + " at line 2 column 8"},
      {"formatVersion: 1\nname: \xC3\xA9\xC2\x80\n",
       "character U+0080" + kAdvice + " at line 2 column 8"},
      {kHead + "# \xEF\xBF\xBE\n", "character U+FFFE" + kAdvice + " at line 3 column 3"},
  };
  for (const auto& [text, message] : cases) {
    auto r = from_yaml(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message);
  }
  // What YAML does allow keeps reading: tab, CR LF, NEL, a byte order mark, any other text.
  for (std::string text : {"\xEF\xBB\xBF" + kHead + "# \t\xC2\x85 \xC3\xA9\r\n" + kRest,
                           "formatVersion: 1\r\nname: \"\xC2\xA0\t\"\r\n" + kRest}) {
    auto r = from_yaml(text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->requests.size(), 1u);
    EXPECT_EQ(r->environments.size(), 1u);
  }
}

TEST(CollectionLimits, LargeDocumentReadsAndWritesBack) {
  Collection c;
  c.formatVersion = 1;
  c.name = "large";
  for (int i = 0; i < 20000; ++i) {
    Request r;
    r.name = "request " + std::to_string(i);
    r.url = "https://example.com/items/" + std::to_string(i);
    r.headers = {{"Accept", "application/json"}, {"X-Index", std::to_string(i)}};
    r.body = Body{"application/json", "{\n  \"id\": " + std::to_string(i) + ",\n  \"text\": \"" +
                                          std::string(200, 'a') + "\"\n}\n"};
    c.requests.push_back(std::move(r));
  }
  auto text = to_yaml(c);
  ASSERT_TRUE(text.ok());
  EXPECT_GT(text->size(), 5u << 20);
  auto back = from_yaml(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(*back == c);
}

}  // namespace
}  // namespace corvane::schema
