// Property test: every Collection, whatever its texts, reads back unchanged from both its YAML text
// and its JSON form.

#include <gtest/gtest.h>

#include <random>

#include "corvane/schema/collection.hpp"
#include "corvane/schema/text.hpp"

namespace corvane::schema {
namespace {

// Pieces that stress YAML's scalar rules: indicators, comment and value markers, blanks at the
// ends, line breaks of every kind, document markers, non-text look-alikes and awkward unicode.
const std::vector<std::string> kPieces = {
    "-",
    "?",
    ":",
    ",",
    "[",
    "]",
    "{",
    "}",
    "#",
    "&",
    "*",
    "!",
    "|",
    ">",
    "'",
    "\"",
    "%",
    "@",
    "`",
    ": ",
    " #",
    "#x",
    "- ",
    "? ",
    ":x",
    " ",
    "  ",
    "\t",
    " \t",
    "\n",
    "\n\n",
    "\n  ",
    "  \n",
    "\r",
    "\r\n",
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
    "\xC2\x85",
    "\xEF\xBB\xBF",
    "\xC2\xA0",
    "\x01",
    "\x1B",
    "\x7F",
    "\x00",
    "\xC2\x9F",
    "\xEF\xBF\xBE",
    "\xC3\xA9",
    "\xE6\x97\xA5\xE6\x9C\xAC",
    "\xF0\x9F\x98\x80",
    "---",
    "...",
    "--- ",
    "true",
    "False",
    "null",
    "Null",
    "~",
    "0",
    "-1",
    "+12",
    "0x1F",
    "0o17",
    ".inf",
    "-.Inf",
    ".NaN",
    "1.5e3",
    "1.",
    ".5",
    "a",
    "word",
    "two words",
    "\\",
    "\\n",
    "''",
    "{{base}}/users",
    "key: value",
    "<<",
    "=",
    "!!str",
    "&anchor",
    "*alias",
    "%YAML",
    "yes",
    "on",
    "1_000",
    "0b101",
    "12:30",
    std::string("\0", 1),
    "\xEF\xBF\xBD",
    "\xEE\x80\x80",
    "\xF4\x8F\xBF\xBF",
    "\xE3\x80\x80",
    "\x0B",
    "\x0C",
    "\x08",
    "\"\\",
    "'\n'",
    "\n#",
    "\n- ",
    "\n---\n",
    "\n...\n",
    "\t\n",
    "\n\t",
    std::string(1100, 'k'),
};

// Joins up to six pieces drawn with replacement, so a draw of zero gives the empty text and
// neighbours can form new sequences, such as a lone CR followed by LF. Each piece is complete
// UTF-8, which keeps the joined text valid; to_yaml refuses a text that is not.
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
  // A key drawn twice overwrites its earlier value, so the map may hold fewer than n entries.
  for (int i = 0; i < n; ++i) m[random_text(rng)] = random_text(rng);
  return m;
}

// Casts a number from 0 to count - 1, so it relies on enumerators numbered consecutively from 0
// and on a count that the caller passes by hand. With 7 for HttpMethod it draws 0 to 6; an
// enumerator added later is not drawn until that number is raised.
template <class E>
E random_enum(std::mt19937& rng, int count) {
  return static_cast<E>(std::uniform_int_distribution<int>(0, count - 1)(rng));
}

bool coin(std::mt19937& rng) { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; }

// Takes every choice from the one engine passed in, so the seed alone fixes the sequence of
// collections. The environments get no secrets: the reader rejects an empty or repeated secret
// name and one that is also a variable, so freely drawn names could fail to read.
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
    // A present body whose two texts are both empty differs from an absent one, and the comparison
    // after reading must still see that difference.
    if (coin(rng)) r.body = Body{random_text(rng), random_text(rng)};
    if (coin(rng)) r.auth = AuthRef{random_text(rng)};
    c.requests.push_back(r);
  }
  for (int i = few(rng); i > 0; --i)
    c.environments.push_back(Environment{random_text(rng), random_map(rng)});
  for (int i = few(rng); i > 0; --i) {
    Pipeline p{random_text(rng), {}};
    for (int j = few(rng); j > 0; --j) {
      PipelineStep s{random_text(rng), {}};
      for (int k = few(rng); k > 0; --k) {
        Extraction x{random_text(rng), random_enum<ExtractSource>(rng, 3), std::nullopt};
        // Starts absent and gets a text in about half the cases. That text can be empty, which has
        // to come back as present and empty, not as absent.
        if (coin(rng)) x.path = random_text(rng);
        s.extract.push_back(x);
      }
      p.steps.push_back(s);
    }
    c.pipelines.push_back(p);
  }
  for (int i = few(rng); i > 0; --i)
    c.specSources.push_back(SpecSource{random_text(rng), random_text(rng)});
  for (int i = few(rng); i > 0; --i) {
    AuthProvider a{random_text(rng), random_enum<AuthProviderKind>(rng, 8)};
    // Walks the field table, so a text field added there is covered without a change here. Entries
    // whose text pointer is null are not texts; the enum fields are set by hand after the loop.
    for (const auto& field : kAuthProviderFields) {
      if (field.text != nullptr && coin(rng)) a.*field.text = random_text(rng);
    }
    if (coin(rng)) a.in = random_enum<ApiKeyLocation>(rng, 2);
    if (coin(rng)) a.grant = random_enum<OAuthGrant>(rng, 4);
    c.authProviders.push_back(a);
  }
  return c;
}

// Makes a text readable in failure output. Bytes outside 0x20 to 0x7E become \xHH, so an e with an
// acute accent shows as \xC3\xA9, and a line feed shows as \n followed by a real break to keep the
// line structure visible. The loop variable is unsigned because a negative char would pass the
// test for control characters and print with extra digits.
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

// Checks the two forms independently: the JSON is made from c, not from what the YAML gave back. A
// failed ASSERT returns from this function only, so callers have to check HasFatalFailure
// themselves.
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
    // Without this the loop would go on after a failure and could bury the first one under
    // thousands more.
    if (HasFatalFailure()) return;
  }
}

// Each text in every position where a text can stand: value, map key, map value, multi-line body.
TEST(CollectionRoundTrip, EveryTextInEveryPosition) {
  std::mt19937 rng(7);
  std::vector<std::string> texts = kPieces;
  for (int i = 0; i < 4000; ++i) texts.push_back(random_text(rng));
  // Puts x, a line break and a blank on either side of each piece, six texts per piece, because
  // leading and trailing blanks and breaks are where plain and block scalars would lose content.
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
    // The same text is key and value here, while the query below keeps a fixed key so that the
    // value is also tried on its own.
    r.headers[t] = t;
    r.query["k"] = t;
    r.body = Body{"text/plain", t};
    c.requests.push_back(r);
    c.environments.push_back(Environment{"e", {{t, "v"}}});
    c.pipelines.push_back(
        Pipeline{"p", {PipelineStep{"r", {Extraction{"v", ExtractSource::body, t}}}}});
    SCOPED_TRACE("text: " + escaped(t));
    expect_round_trip(c);
    if (HasFatalFailure()) return;
  }
}

// Bytes that no text of a written document holds raw: controls, DEL, C1 controls, non-characters.
const std::vector<std::string> kForbidden = {
    std::string(1, '\0'), "\x01",     "\x08",        "\x0B", "\x0C", "\x1B", "\x1F", "\x7F",
    "\xC2\x80",           "\xC2\x9F", "\xEF\xBF\xBE"};

// Offsets where a line starts at the left margin with a key or an item: a token boundary outside
// every scalar, since the writer indents continuation lines and block texts.
std::vector<std::size_t> margin_lines(const std::string& yaml) {
  std::vector<std::size_t> out;
  // Moves to the character after the next line feed. For "formatVersion: 1\nname: x\n" it visits 0
  // and 17, then stops at 25, the size.
  for (std::size_t i = 0; i < yaml.size(); i = yaml.find('\n', i) + 1) {
    char c = yaml[i];
    if (c == '-' || (c >= 'a' && c <= 'z')) out.push_back(i);
    // Needed for a last line without a line feed: npos + 1 wraps to 0 and the loop would start
    // over.
    if (yaml.find('\n', i) == std::string::npos) break;
  }
  return out;
}

// Offsets just after a structural character of a JSON text, outside its strings.
std::vector<std::size_t> json_token_ends(const std::string& json) {
  std::vector<std::size_t> out;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not count as the end of the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
      // For {"a":1} this gives 1, 5 and 7. The last offset can equal the size, where an insertion
      // appends.
      out.push_back(i + 1);
    }
  }
  return out;
}

// Reading a changed text must either give the same collection or fail at the first forbidden
// character: never stop early and pass off the part before it as the document.
void expect_whole_or_error(const Collection& c, const std::string& text, bool yaml) {
  // Turns a JSON parse error into the same result type, so that both forms go through the same
  // checks below.
  Result<Collection> back = [&]() -> Result<Collection> {
    if (yaml) return from_yaml(text);
    auto json = parse_json(text);
    if (!json) return err(std::move(json.error()));
    return collection_from_json(*json);
  }();
  // The size of the text stands for "no forbidden character found", both here and in the test
  // after the search.
  std::size_t bad = text.size();
  if (yaml) {
    bad = first_non_printable(text);
  } else {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size() && bad == text.size(); ++i) {
      auto ch = static_cast<unsigned char>(text[i]);
      // Tab, LF and CR are whitespace between JSON tokens but forbidden raw inside a string, as is
      // every other byte below 0x20 in either place.
      if (ch < 0x20 && (in_string || (ch != '\t' && ch != '\n' && ch != '\r'))) bad = i;
      if (ch == '"') in_string = !in_string;
      if (ch == '\\' && in_string) ++i;
    }
  }
  if (bad == text.size()) {
    ASSERT_TRUE(back.ok()) << back.error() << "\n" << escaped(text);
    ASSERT_TRUE(*back == c) << "reads back differently:\n" << escaped(text);
    return;
  }
  ASSERT_FALSE(back.ok()) << "read a text with a forbidden character:\n" << escaped(text);
  const std::string where = text_position(text, bad);
  // Compares only the end of the message, since the wording before the position differs between
  // the two readers. The min keeps the start from wrapping below zero when the message is shorter
  // than the position.
  EXPECT_EQ(back.error().substr(back.error().size() - std::min(back.error().size(), where.size())),
            where)
      << back.error() << "\n"
      << escaped(text);
}

TEST(CollectionRoundTrip, ControlBytesInCommentsAndBetweenTokensNeverShortenTheDocument) {
  std::mt19937 rng(1717);
  auto pick = [&](const std::vector<std::string>& v) {
    // Returns a copy, because auto drops the reference. The calls that pass a braced list need
    // that, as the list is gone at the end of the statement.
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };
  auto at = [&](const std::vector<std::size_t>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };
  for (int i = 0; i < 1500; ++i) {
    Collection c = random_collection(rng);
    SCOPED_TRACE("iteration " + std::to_string(i));
    auto yaml = to_yaml(c);
    ASSERT_TRUE(yaml.ok()) << yaml.error();
    const std::vector<std::size_t> lines = margin_lines(*yaml);
    // The helper at() computes size() - 1, which would wrap around for an empty vector.
    ASSERT_FALSE(lines.empty());

    // A comment line, with or without a forbidden byte in it.
    std::string comment =
        "#" + random_text(rng) + (coin(rng) ? pick(kForbidden) : "") + random_text(rng);
    // A break inside the comment would end it and turn the rest into document content.
    for (char& ch : comment) {
      if (ch == '\n' || ch == '\r') ch = ' ';
    }
    std::string text = *yaml;
    text.insert(at(lines), comment + "\n");
    expect_whole_or_error(c, text, true);
    if (HasFatalFailure()) return;

    // A comment after the first value, and a forbidden byte between two tokens.
    text = *yaml;
    // Lands at the end of the formatVersion line. The blank is required: a # opens a comment only
    // after white space, and without it the text would join the number.
    text.insert(text.find('\n'), " " + comment);
    expect_whole_or_error(c, text, true);
    if (HasFatalFailure()) return;
    text = *yaml;
    text.insert(at(lines), pick(kForbidden));
    expect_whole_or_error(c, text, true);
    if (HasFatalFailure()) return;

    // The JSON form: any whitespace between tokens reads the same, a control byte there or raw
    // in a string does not.
    std::string json = to_json_text(c);
    const std::vector<std::size_t> ends = json_token_ends(json);
    text = json;
    // The first four choices are JSON whitespace and must change nothing; the other four must make
    // the read fail.
    text.insert(at(ends),
                pick({" ", "\t", "\n", "\r\n", std::string(1, '\0'), "\x01", "\x1F", "\x0B"}));
    expect_whole_or_error(c, text, false);
    if (HasFatalFailure()) return;
    text = json;
    // The search starts outside every string, so the quote it finds opens one. It finds none when
    // the offset lies after the last string.
    std::size_t quote = text.find('"', at(ends));
    if (quote != std::string::npos) {
      text.insert(quote + 1, pick({std::string(1, '\0'), "\x01", "\t", "\n"}));
      expect_whole_or_error(c, text, false);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace corvane::schema
