// The HTTP client's pure parts, without a socket: URL building, request header lines, proxy
// choice and response reading. The loopback tests in http_test.cpp show the same rules on the wire.

#include <gtest/gtest.h>

#include <map>

#include "protocol/headers.hpp"
#include "protocol/proxy.hpp"
#include "protocol/response.hpp"
#include "protocol/url.hpp"

namespace corvane::engine::detail {
namespace {

using schema::HttpMethod;

// Each row runs build_url on one text and query. A row with an empty url expects a refusal, and
// its error text must match exactly; in the other rows both the url and the scheme are compared.
TEST(HttpUrl, BuildsTheTargetOrSaysWhy) {
  struct Case {
    std::string text;
    schema::TextMap query;
    std::string url;  // empty when refused
    std::string error;
  };
  // Pairs from the query map go after a query already in the text, in name order: z=1 stays first,
  // then a=x+y, then b=2. A fragment is cut before the pairs are added, so "#frag" cannot swallow
  // them. Path and query are escaped by different rules: braces and the backtick become %7B, %7D
  // and %60 in a path but stay as written in a query, while bytes outside ASCII are escaped in
  // both. Outer blanks and a final newline are trimmed, yet a newline inside the text is refused.
  const std::vector<Case> cases = {
      {"http://h/p?z=1", {{"b", "2"}, {"a", "x y"}}, "http://h/p?z=1&a=x+y&b=2", ""},
      {"http://h/p?", {{"a", "1"}}, "http://h/p?a=1", ""},
      {"http://h/p#frag", {{"a", "1"}}, "http://h/p?a=1", ""},
      {"http://h#frag", {}, "http://h/", ""},
      {"HTTPS://h:8443", {}, "https://h:8443/", ""},
      {" \t http://h/x \n", {}, "http://h/x", ""},
      {"http://h/a b/{{id}}/`\"<>\xc3\xa9",
       {},
       "http://h/a%20b/%7B%7Bid%7D%7D/%60%22%3C%3E%C3%A9",
       ""},
      {"http://h/p?q={x}`|\xc3\xa9 ", {}, "http://h/p?q={x}`|%C3%A9", ""},
      {"http://user:pw@h/x", {}, "http://user:pw@h/x", ""},
      {"ftp://h/", {}, "", "URL scheme is not allowed: ftp"},
      {"h/path", {}, "", "relative URL without a base"},
      {"{{base}}/users", {}, "", "relative URL without a base"},
      {"1http://h/", {}, "", "relative URL without a base"},
      {"", {}, "", "relative URL without a base"},
      {"http:h/", {}, "", "URL has no authority (expected \"//\" after the scheme)"},
      {"http://", {}, "", "empty host"},
      {"http://:80/x", {}, "", "empty host"},
      {"http://user@/x", {}, "", "empty host"},
      {"http://h/a\nb", {}, "", "control character in URL"},
      {"http://h/a\x7f", {}, "", "control character in URL"},
  };
  for (const auto& c : cases) {
    auto built = build_url(c.text, c.query);
    if (c.url.empty()) {
      // ASSERT leaves the whole test at the first mismatch, so error() is read only from a failed
      // result and built-> only from a good one.
      ASSERT_FALSE(built.ok()) << c.text;
      EXPECT_EQ(built.error(), c.error) << c.text;
    } else {
      ASSERT_TRUE(built.ok()) << c.text << ": " << built.error();
      EXPECT_EQ(built->url, c.url) << c.text;
      EXPECT_EQ(built->scheme, c.url.substr(0, c.url.find(':'))) << c.text;
    }
  }
}

TEST(HttpUrl, FormEncodingKeepsOnlyUnreservedBytes) {
  std::string out;
  // A space turns into "+", so a literal "+" has to become %2B to stay distinct from it. The tilde
  // is escaped here although "*", "-", "." and "_" are kept, and the two bytes of a UTF-8 letter
  // get one escape each.
  append_form_encoded(out, "aZ09*-._ ~/&=+%\xc3\xa9");
  EXPECT_EQ(out, "aZ09*-._+%7E%2F%26%3D%2B%25%C3%A9");
}

TEST(HttpHeaders, NamesAndValues) {
  for (std::string name : {"x-a", "X_A", "!#$%&'*+-.^_`|~", "a1"}) {
    EXPECT_TRUE(is_valid_header_name(name)) << name;
  }
  for (std::string name : {"", "a b", "a:b", "caf\xc3\xa9", "x\r\ny", "a\tb", "(a)", "a/b"}) {
    EXPECT_FALSE(is_valid_header_name(name)) << name;
  }
  // Values are looser than names: empty text, tabs, spaces and bytes from 0x80 up pass, while
  // other control characters and 0x7f do not.
  for (std::string value : {"", "a\tb \xc3\xa9", "\x80\xff", "~"}) {
    EXPECT_TRUE(is_valid_header_value(value)) << value;
  }
  // The element type is spelled out because a braced list mixing literals and a std::string has no
  // single type to deduce. The length 3 keeps the NUL inside the value; without it the string
  // would end after "a".
  for (std::string value : std::vector<std::string>{"a\r\nb", "a\nb", "a\rb",
                                                    std::string("a\0b", 3), "a\x7f", "\x1f"}) {
    EXPECT_FALSE(is_valid_header_value(value)) << value;
  }
}

// Compares the whole list of lines, so order and extra lines count as well as content. The
// request's own headers come first, lower-cased and in name order, then the body's type, then the
// bare "Expect:" and "Content-Type:" entries.
TEST(HttpHeaders, LinesInSendingOrder) {
  struct Case {
    const char* name;
    HttpMethod method;
    schema::TextMap headers;
    std::optional<schema::Body> body;
    std::vector<std::string> lines;
    bool empty_payload;
  };
  // "Expect:" is added unless the request brings its own expect header. A blank value is written
  // as "x-e;" with a semicolon instead of a colon. Without a body, POST and PATCH set
  // empty_payload but GET and DELETE do not; "Content-Type:" is then added for the POST row, and
  // left out in the PATCH row, which has its own type.
  const std::vector<Case> cases = {
      {"plain GET", HttpMethod::GET, {}, std::nullopt, {"Expect:"}, false},
      {"lower-case names in name order",
       HttpMethod::GET,
       {{"X-A", "1"}, {"Accept", "text/plain"}},
       std::nullopt,
       {"accept: text/plain", "x-a: 1", "Expect:"},
       false},
      {"blank values",
       HttpMethod::GET,
       {{"X-E", " \t"}, {"X-F", ""}},
       std::nullopt,
       {"x-e;", "x-f;", "Expect:"},
       false},
      {"body type after the request's own content-type",
       HttpMethod::PUT,
       {{"Content-Type", "a/a"}},
       schema::Body{"b/b", "x"},
       {"content-type: a/a", "content-type: b/b", "Expect:"},
       false},
      {"empty body type",
       HttpMethod::GET,
       {},
       schema::Body{"", "x"},
       {"content-type;", "Expect:"},
       false},
      {"own expect kept",
       HttpMethod::POST,
       {{"Expect", "100-continue"}},
       schema::Body{"t", "x"},
       {"expect: 100-continue", "content-type: t"},
       false},
      {"POST without a body",
       HttpMethod::POST,
       {},
       std::nullopt,
       {"Expect:", "Content-Type:"},
       true},
      {"PATCH without a body, own type",
       HttpMethod::PATCH,
       {{"content-type", "a/a"}},
       std::nullopt,
       {"content-type: a/a", "Expect:"},
       true},
      {"DELETE without a body", HttpMethod::DELETE, {}, std::nullopt, {"Expect:"}, false},
  };
  for (const auto& c : cases) {
    // A fresh request for each row keeps headers and body from carrying over to the next.
    schema::Request r;
    r.method = c.method;
    r.headers = c.headers;
    r.body = c.body;
    auto got = request_headers(r);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    EXPECT_EQ(got->lines, c.lines) << c.name;
    EXPECT_EQ(got->empty_payload, c.empty_payload) << c.name;
  }
}

TEST(HttpHeaders, RefusalsNameTheHeader) {
  struct Case {
    schema::TextMap headers;
    std::optional<schema::Body> body;
    std::string error;
  };
  // A line break in a value would let it start a header line of its own, so the request is refused
  // as a whole. The body's type goes through the same check and is reported as content-type. The
  // message repeats the name as the caller wrote it, but not the refused value.
  const std::vector<Case> cases = {
      {{{"a b", "v"}}, std::nullopt, "invalid header name: a b"},
      {{{"X-Injected", "a\r\nX-Evil: 1"}}, std::nullopt, "invalid value for header X-Injected"},
      {{}, schema::Body{"text/plain\r\nX-Evil: 1", "x"}, "invalid value for header content-type"},
  };
  for (const auto& c : cases) {
    schema::Request r;
    r.method = HttpMethod::POST;
    r.headers = c.headers;
    r.body = c.body;
    auto got = request_headers(r);
    ASSERT_FALSE(got.ok()) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(HttpProxyChoice, ChosenFromTheVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string http;   // for an http URL
    std::string https;  // for an https URL
    std::string no_proxy;
  };
  // The upper-case variable wins over the lower-case one, but an empty one counts as unset and
  // falls through: HTTP_PROXY="" with http_proxy="h" gives "h". The ALL_PROXY pair serves only a
  // scheme without its own variable, so H and A together give H for http and A for https.
  const std::vector<Case> cases = {
      {{}, "", "", ""},
      {{{"HTTP_PROXY", "H"}, {"http_proxy", "h"}}, "H", "", ""},
      {{{"http_proxy", "h"}}, "h", "", ""},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "h"}}, "h", "", ""},
      {{{"HTTP_PROXY", "H"}, {"ALL_PROXY", "A"}}, "H", "A", ""},
      {{{"https_proxy", "s"}, {"all_proxy", "a"}}, "a", "s", ""},
      {{{"NO_PROXY", "N"}, {"no_proxy", "n"}}, "", "", "N"},
      {{{"no_proxy", "n"}}, "", "", "n"},
  };
  for (const auto& c : cases) {
    // The lookup has the shape of getenv, with nullptr for an unset name, so the rows need not
    // touch the real environment. The returned pointers point into c.env, which outlives the
    // settings.
    auto settings = ProxySettings::from([&](const char* name) -> const char* {
      auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(settings.for_scheme("http"), c.http);
    EXPECT_EQ(settings.for_scheme("https"), c.https);
    EXPECT_EQ(settings.no_proxy, c.no_proxy);
  }
}

// Feeds header lines one by one until the reader answers false, then hands back the reader so that
// its state can be checked.
ResponseReader read_head(const std::vector<std::string>& lines, bool end_at_head = false) {
  ResponseReader reader;
  // Has to be set before the first line, since it decides what header_line answers at the end of a
  // head.
  reader.end_at_head = end_at_head;
  for (const auto& line : lines) {
    if (!reader.header_line(line)) break;
  }
  return reader;
}

TEST(HttpResponseHead, OnlyTheLastHeadsPrintableLinesUnderLowerCaseNames) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    long status;
    schema::TextMap headers;
  };
  // A new status line drops what the earlier head left: after the 302 and the 200 only x-final
  // remains. A line after the blank line that is not a status line, such as a trailer, changes
  // nothing. Received values with bytes outside ASCII are skipped, although is_valid_header_value
  // accepts such bytes for sending. A name with nothing after its colon is kept with an empty
  // value.
  const std::vector<Case> cases = {
      {"repeated name keeps the last value",
       {"HTTP/1.1 404 Not Found\r\n", "Set-Cookie: a=1\r\n", "SET-COOKIE: b=2\r\n", "\r\n"},
       404,
       {{"set-cookie", "b=2"}}},
      {"values trimmed, tab kept inside",
       {"HTTP/1.1 200 OK\r\n", "X-A: \t a\tb \t\r\n", "X-Empty:\r\n", "\r\n"},
       200,
       {{"x-a", "a\tb"}, {"x-empty", ""}}},
      {"non-printable values and nameless lines skipped",
       {"HTTP/1.1 200 OK\r\n", "X-Latin: caf\xc3\xa9\r\n", "X-Del: a\x7f\r\n", ": v\r\n",
        "no colon\r\n", "X-Ok: ~\r\n", "\r\n"},
       200,
       {{"x-ok", "~"}}},
      {"a later head replaces the earlier one",
       {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "X-Hop: 1\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
        "X-Final: yes\r\n", "\r\n"},
       200,
       {{"x-final", "yes"}}},
      {"trailers after the head are not headers",
       {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n", "Trailer-X: t\r\n", "\r\n"},
       200,
       {{"a", "1"}}},
      {"status line of HTTP/2 form", {"HTTP/2 204\r\n", "\r\n"}, 204, {}},
  };
  for (const auto& c : cases) {
    ResponseReader reader = read_head(c.lines);
    EXPECT_EQ(reader.status, c.status) << c.name;
    EXPECT_EQ(reader.headers, c.headers) << c.name;
  }
}

TEST(HttpResponseHead, EndingAtTheHeadWaitsForTheFinalStatus) {
  std::vector<std::string> lines = {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
                                    "A: 1\r\n", "\r\n"};
  ResponseReader reader;
  reader.end_at_head = true;
  std::vector<bool> go;
  // Feeds every line whatever the answer, unlike read_head, so that the list shows exactly which
  // line ends the reading. The blank line after the 100 answers true because that status is
  // interim; the one after the 200 answers false.
  for (const auto& line : lines) go.push_back(reader.header_line(line));
  EXPECT_EQ(go, (std::vector<bool>{true, true, true, true, false}));
  EXPECT_TRUE(reader.ended_at_head);
  EXPECT_EQ(reader.status, 200);

  // The same blank line after a 200 does not count as ending at the head when the option is off.
  EXPECT_FALSE(read_head({"HTTP/1.1 200 OK\r\n", "\r\n"}).ended_at_head);
}

TEST(HttpResponseBody, StopsAtTheMaximum) {
  ResponseReader reader;
  // The limit is inclusive: "abc" and "de" fill it to exactly 5 bytes without setting
  // body_too_long. The sixth byte is refused and sets the flag, and the five bytes already held
  // stay readable.
  reader.max_body = 5;
  EXPECT_TRUE(reader.body_bytes("abc"));
  EXPECT_TRUE(reader.body_bytes("de"));
  EXPECT_FALSE(reader.body_too_long);
  EXPECT_FALSE(reader.body_bytes("f"));
  EXPECT_TRUE(reader.body_too_long);
  EXPECT_EQ(reader.body, "abcde");
}

}  // namespace
}  // namespace corvane::engine::detail
