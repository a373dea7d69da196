/*
 * Checks the engine's cookie jar by reading the Cookie header a loopback server receives. In each
 * test the first request is answered with Set-Cookie and the second shows what the jar chose to
 * send back. The jar is switched on with use_cookies before the first send, can be exported as
 * text with cookies(), and can seed another engine from that text. The steps of one pipeline run
 * share it as well.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "corvane/engine/engine.hpp"
#include "support/loopback_server.hpp"

namespace corvane::engine {
namespace {

using schema::HttpMethod;
using schema::Request;
using testing::LoopbackServer;
using testing::lower_copy;
using testing::RecordedRequest;
using testing::Reply;

// The pairs of the request's Cookie header in name order ("" for none): their order on the line
// is libcurl's to choose.
std::string cookie_line(const RecordedRequest& r) {
  for (const auto& line : r.header_lines()) {
    if (!lower_copy(line).starts_with("cookie:")) continue;
    std::vector<std::string> pairs;
    // Skips the 8 characters of "Cookie: ". A line "Cookie: b=2; a=1" is then cut into b=2 and
    // a=1, sorted and joined again as "a=1; b=2".
    std::string_view rest = std::string_view(line).substr(8);
    while (!rest.empty()) {
      auto end = rest.find("; ");
      pairs.emplace_back(rest.substr(0, end));
      // The last pair has no separator after it, so the whole rest is consumed and the loop ends.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    }
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const auto& p : pairs) out += (out.empty() ? "" : "; ") + p;
    return out;
  }
  return {};
}

Request get(const std::string& url) {
  Request r;
  r.name = url;
  r.method = HttpMethod::GET;
  r.url = url;
  return r;
}

// An empty sent means the second request must carry no cookie, which cookie_line also reports as
// an empty string.
struct JarCase {
  const char* what;
  std::vector<std::string> set_cookie;  // answered by the first request
  const char* then;                     // path of the second request
  const char* sent;                     // its Cookie header ("" for none)
};

TEST(Cookies, ResponsesFeedLaterRequestsAsABrowserWould) {
  const std::vector<JarCase> cases = {
      {"a session cookie", {"sid=abc; Path=/; HttpOnly"}, "/next", "sid=abc"},
      {"two cookies", {"a=1; Path=/", "b=2; Path=/"}, "/next", "a=1; b=2"},
      {"a path that does not match", {"p=1; Path=/api"}, "/other", ""},
      {"a path that matches", {"p=1; Path=/api"}, "/api/items", "p=1"},
      // Like a browser, libcurl counts the loopback host as a secure origin.
      {"Secure over http to the loopback host", {"s=1; Path=/; Secure"}, "/next", "s=1"},
      {"an expired cookie is not kept", {"old=1; Path=/; Max-Age=0"}, "/next", ""},
      {"another domain's cookie is refused", {"d=1; Path=/; Domain=example.com"}, "/next", ""},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const RecordedRequest& r) {
      std::vector<std::pair<std::string, std::string>> headers;
      if (r.target == "/set")
        for (const auto& v : c.set_cookie) headers.emplace_back("Set-Cookie", v);
      return Reply::http(200, headers, "ok");
    });
    Engine engine;
    // Each case starts with a new engine and an empty jar, so no cookie leaks from one row into
    // the next.
    ASSERT_TRUE(engine.use_cookies().ok());
    ASSERT_TRUE(engine.send(get(server.url("/set")), {}).ok()) << c.what;
    ASSERT_TRUE(engine.send(get(server.url(c.then)), {}).ok()) << c.what;
    // Index 1 is the second request; index 0 is the one that was answered with the cookies.
    EXPECT_EQ(cookie_line(server.requests().at(1)), c.sent) << c.what;
  }
}

TEST(Cookies, TheJarGoesOutAndComesBackAsANetscapeFile) {
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/login")
      return Reply::http(200, {{"Set-Cookie", "sid=fresh; Path=/; HttpOnly"}}, "in");
    return Reply::http(200, {}, "ok");
  });
  Engine first;
  ASSERT_TRUE(first.use_cookies().ok());
  ASSERT_TRUE(first.send(get(server.url("/login")), {}).ok());
  const std::string jar = first.cookies();
  EXPECT_TRUE(jar.starts_with("# Netscape HTTP Cookie File\n")) << jar;
  // Tab-separated fields: host, subdomains FALSE, path, secure FALSE, expiry 0 for a session
  // cookie, name and value. The #HttpOnly_ prefix marks a cookie, although other lines starting
  // with # are comments.
  EXPECT_NE(jar.find("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tfresh\n"), std::string::npos)
      << jar;

  // A later call starts from the saved jar; junk lines are skipped, not fatal.
  Engine later;
  // The saved jar sits between broken lines and a comment ending in CRLF, so the cookie must
  // survive on both sides.
  ASSERT_TRUE(later.use_cookies("garbage\n\t\t\n" + jar + "# a comment\r\n").ok());
  ASSERT_TRUE(later.send(get(server.url("/me")), {}).ok());
  EXPECT_EQ(cookie_line(server.requests().at(1)), "sid=fresh");
}

TEST(Cookies, PipelineStepsShareTheJar) {
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/login") return Reply::http(200, {{"Set-Cookie", "sid=s1; Path=/"}}, "{}");
    return Reply::http(200, {}, "ok");
  });
  RequestsByName requests{{"login", get(server.url("/login"))}, {"me", get(server.url("/me"))}};
  // Neither step extracts anything or sets a header, so the cookie can reach /me only through the
  // jar.
  const schema::Pipeline flow{"flow", {{"login", {}}, {"me", {}}}};
  Engine engine;
  ASSERT_TRUE(engine.use_cookies().ok());
  auto run = engine.run_pipeline(flow, requests, {});
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(cookie_line(server.requests().at(1)), "sid=s1");
}

}  // namespace
}  // namespace corvane::engine
