// Property test: every Collection, whatever its texts, reads back unchanged from both its YAML text
// and its JSON form.

#include <gtest/gtest.h>

#include <random>

#include "corvane/schema/collection.hpp"

namespace corvane::schema {
namespace {

// Pieces that stress YAML's scalar rules: indicators, comment and value markers, blanks at the
// ends, line breaks of every kind, document markers, non-text look-alikes and awkward unicode.
const std::vector<std::string> kPieces = {
    "-", "?", ":", ",", "[", "]", "{", "}", "#", "&", "*", "!", "|", ">", "'", "\"", "%", "@", "`",
    ": ", " #", "#x", "- ", "? ", ":x", " ", "  ", "\t", " \t", "\n", "\n\n", "\n  ", "  \n", "\r",
    "\r\n", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xC2\x85", "\xEF\xBB\xBF", "\xC2\xA0", "\x01", "\x1B", "\x7F",
    "\x00", "\xC2\x9F", "\xEF\xBF\xBE", "\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80", "---",
    "...", "--- ", "true", "False", "null", "Null", "~", "0", "-1", "+12", "0x1F", "0o17", ".inf", "-.Inf",
    ".NaN", "1.5e3", "1.", ".5", "a", "word", "two words", "\\", "\\n", "''", "{{base}}/users", "key: value",
    "<<", "=", "!!str", "&anchor", "*alias", "%YAML", "yes", "on", "1_000", "0b101", "12:30",
    std::string("\0", 1), "\xEF\xBF\xBD", "\xEE\x80\x80", "\xF4\x8F\xBF\xBF", "\xE3\x80\x80", "\x0B", "\x0C",
    "\x08", "\"\\", "'\n'", "\n#", "\n- ", "\n---\n", "\n...\n", "\t\n", "\n\t", std::string(1100, 'k'),
};

std::string random_text(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(0, 6);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string s;
  int n = count(rng);
  for (int i = 0; i < n; ++i) s += kPieces[pick(rng)];
  return s;
}

TextMap random_map(std::mt19937& rng) {
  TextMap m;
  int n = std::uniform_int_distribution<int>(0, 3)(rng);
  for (int i = 0; i < n; ++i) m[random_text(rng)] = random_text(rng);
  return m;
}

template <class E>
E random_enum(std::mt19937& rng, int count) {
  return static_cast<E>(std::uniform_int_distribution<int>(0, count - 1)(rng));
}

bool coin(std::mt19937& rng) { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; }

Collection random_collection(std::mt19937& rng) {
  std::uniform_int_distribution<int> few(0, 2);
  Collection c;
  c.formatVersion = std::uniform_int_distribution<std::uint32_t>()(rng);
  c.name = random_text(rng);
  for (int i = few(rng); i > 0; --i) {
    Request r;
    r.name = random_text(rng);
    r.protocol = random_enum<Protocol>(rng, 2);
    r.method = random_enum<HttpMethod>(rng, 7);
    r.url = random_text(rng);
    r.query = random_map(rng);
    r.headers = random_map(rng);
    if (coin(rng)) r.body = Body{random_text(rng), random_text(rng)};
    if (coin(rng)) r.auth = AuthRef{random_text(rng)};
    c.requests.push_back(r);
  }
  for (int i = few(rng); i > 0; --i) c.environments.push_back(Environment{random_text(rng), random_map(rng)});
  for (int i = few(rng); i > 0; --i) {
    Pipeline p{random_text(rng), {}};
    for (int j = few(rng); j > 0; --j) {
      PipelineStep s{random_text(rng), {}};
      for (int k = few(rng); k > 0; --k) {
        Extraction x{random_text(rng), random_enum<ExtractSource>(rng, 3), std::nullopt};
        if (coin(rng)) x.path = random_text(rng);
        s.extract.push_back(x);
      }
      p.steps.push_back(s);
    }
    c.pipelines.push_back(p);
  }
  for (int i = few(rng); i > 0; --i) c.specSources.push_back(SpecSource{random_text(rng), random_text(rng)});
  for (int i = few(rng); i > 0; --i) {
    c.authProviders.push_back(AuthProvider{random_text(rng), random_enum<AuthProviderKind>(rng, 2)});
  }
  return c;
}

std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) {
    if (ch == '\n') {
      out += "\\n\n";
    } else if (ch < 0x20 || ch >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", ch);
      out += buf;
    } else {
      out.push_back(static_cast<char>(ch));
    }
  }
  return out;
}

void expect_round_trip(const Collection& c) {
  auto yaml = to_yaml(c);
  ASSERT_TRUE(yaml.ok()) << yaml.error();
  auto back = from_yaml(*yaml);
  ASSERT_TRUE(back.ok()) << back.error() << "\n" << escaped(*yaml);
  ASSERT_TRUE(*back == c) << "YAML text reads back differently:\n"
                          << escaped(*yaml) << "\nwritten: " << to_json_text(c)
                          << "\nread:    " << to_json_text(*back);

  auto json = parse_json(to_json_text(c));
  ASSERT_TRUE(json.ok()) << json.error();
  auto from_json = collection_from_json(*json);
  ASSERT_TRUE(from_json.ok()) << from_json.error();
  ASSERT_TRUE(*from_json == c) << "JSON form reads back differently:\n" << to_json_text(c);
}

TEST(CollectionRoundTrip, RandomCollectionsReadBackUnchanged) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 3000; ++i) {
    Collection c = random_collection(rng);
    SCOPED_TRACE("iteration " + std::to_string(i));
    expect_round_trip(c);
    if (HasFatalFailure()) return;
  }
}

// Each text in every position where a text can stand: value, map key, map value, multi-line body.
TEST(CollectionRoundTrip, EveryTextInEveryPosition) {
  std::mt19937 rng(7);
  std::vector<std::string> texts = kPieces;
  for (int i = 0; i < 4000; ++i) texts.push_back(random_text(rng));
  for (const auto& a : kPieces) {
    for (const auto& b : {std::string("x"), std::string("\n"), std::string(" ")}) {
      texts.push_back(a + b);
      texts.push_back(b + a);
    }
  }
  for (const auto& t : texts) {
    Collection c;
    c.formatVersion = 1;
    c.name = t;
    Request r;
    r.name = "r";
    r.url = t;
    r.headers[t] = t;
    r.query["k"] = t;
    r.body = Body{"text/plain", t};
    c.requests.push_back(r);
    c.environments.push_back(Environment{"e", {{t, "v"}}});
    c.pipelines.push_back(Pipeline{"p", {PipelineStep{"r", {Extraction{"v", ExtractSource::body, t}}}}});
    SCOPED_TRACE("text: " + escaped(t));
    expect_round_trip(c);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace corvane::schema
