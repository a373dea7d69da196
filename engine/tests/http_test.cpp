/*
 * Checks the HTTP client and the engine end to end: a test starts a loopback server with a reply
 * function, sends to it, and inspects the returned result, the requests the server recorded or its
 * connection count. The free send helper makes a fresh client for each call, so connections and
 * settings carry over only where a test holds a client or an engine itself. The tests go from the
 * exact bytes on the wire, through input refused before connecting, redirects and the decoding and
 * bounding of replies, to connection handling and the engine's filling of placeholders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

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

Request request(HttpMethod method, std::string url) {
  Request r;
  r.name = "t";
  r.method = method;
  r.url = std::move(url);
  return r;
}

// A HEAD response announces the length of the body it does not send.
Reply ok(const RecordedRequest& r) {
  Reply reply = Reply::http(200, {{"Content-Type", "text/plain"}}, "ok");
  // The body "ok" is the last 2 bytes of raw, so cutting them leaves the head, with its announced
  // length, untouched.
  if (r.method == "HEAD") reply.raw.resize(reply.raw.size() - 2);
  return reply;
}

// The client is a temporary that ends with the call, so the next send through this helper opens a
// new connection.
SendResult send(const Request& r) { return HttpClient{}.send(r); }

// Compares the whole request byte for byte, so a line that the transport adds by itself, such as a
// User-Agent, fails the test.
TEST(HttpWire, RequestLinesAreExactlyOurs) {
  LoopbackServer server(ok);
  Request r = request(HttpMethod::GET, server.url("/path"));
  // The lines go out with lower-case names, sorted by name: X-B is given first but is sent after
  // a-header and accept. An empty or blank value still yields a line, with nothing after the
  // colon.
  r.headers = {{"X-B", "2"},
               {"A-Header", "1"},
               {"Accept", "text/plain"},
               {"x-empty", ""},
               {"x-blank", "  "}};
  auto res = send(r);
  ASSERT_TRUE(res.ok()) << res.error().text();
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].raw,
            "GET /path HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "a-header: 1\r\n"
                "accept: text/plain\r\n"
                "x-b: 2\r\n"
                "x-blank:\r\n"
                "x-empty:\r\n"
                "\r\n");
}

TEST(HttpWire, DefaultAcceptAndNothingElse) {
  LoopbackServer server(ok);
  ASSERT_TRUE(send(request(HttpMethod::GET, server.url("/"))).ok());
  // The default Accept keeps its capital letter, while headers taken from the request are sent in
  // lower case. A request with its own Accept gets no second one.
  EXPECT_EQ(server.requests().at(0).header_lines(),
            (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(server.port()),
                                      "Accept: */*"}));
}

TEST(HttpWire, BodyContentTypeFollowsTheRequestsOwnLines) {
  LoopbackServer server(ok);
  Request r = request(HttpMethod::POST, server.url("/p"));
  r.headers = {{"Content-Type", "text/own"}, {"z-last", "1"}};
  r.body = schema::Body{"application/json", R"({"a":1})"};
  ASSERT_TRUE(send(r).ok());
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  auto lines = seen.header_lines();
  std::vector<std::string> content_types;
  for (const auto& l : lines) {
    // Both spellings are collected, so a Content-Type line added by the transport would be caught
    // as well. The request's own header and the body's type are both sent, in that order, and
    // neither replaces the other.
    if (l.rfind("content-type", 0) == 0 || l.rfind("Content-Type", 0) == 0)
      content_types.push_back(l);
  }
  EXPECT_EQ(content_types,
            (std::vector<std::string>{"content-type: text/own", "content-type: application/json"}));
  // The body {"a":1} is 7 bytes long.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Content-Length: 7"), lines.end());
  EXPECT_EQ(seen.body, R"({"a":1})");
}

TEST(HttpWire, BodyWithEveryMethodAndEmptyContentType) {
  // GET and HEAD carry a body here too: the method must reach the server as given and not turn
  // into POST because there is something to upload.
  for (HttpMethod m : {HttpMethod::GET, HttpMethod::HEAD, HttpMethod::POST, HttpMethod::PUT,
                       HttpMethod::PATCH, HttpMethod::DELETE, HttpMethod::OPTIONS}) {
    LoopbackServer server(ok);
    Request r = request(m, server.url("/b"));
    // An empty content type is still sent, as a bare "content-type:" line. Only a request without
    // a body has no such line.
    r.body = schema::Body{"", "payload"};
    auto res = send(r);
    ASSERT_TRUE(res.ok()) << schema::to_text(m) << ": " << res.error().text();
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, schema::to_text(m));
    EXPECT_EQ(seen.body, "payload") << schema::to_text(m) << seen.head;
    auto lines = seen.header_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "content-type:"), lines.end()) << seen.head;
    // The reply to HEAD announces 2 bytes that never come; the send must end with an empty body
    // and not wait for them.
    EXPECT_EQ(res->body, m == HttpMethod::HEAD ? "" : "ok");
  }
}

TEST(HttpWire, NoBodyMeansNoContentTypeLine) {
  for (HttpMethod m :
       {HttpMethod::GET, HttpMethod::HEAD, HttpMethod::POST, HttpMethod::PUT, HttpMethod::DELETE}) {
    LoopbackServer server(ok);
    ASSERT_TRUE(send(request(m, server.url("/"))).ok());
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, schema::to_text(m));
    EXPECT_EQ(seen.body, "");
    // Searched in a lower-case copy, since the line could come from the request or from the
    // transport, which spell it differently.
    EXPECT_EQ(lower_copy(seen.head).find("content-type"), std::string::npos) << seen.head;
  }
}

TEST(HttpWire, LargeBodyGoesOutWithoutExpectContinue) {
  LoopbackServer server(ok);
  Request r = request(HttpMethod::PUT, server.url("/big"));
  // For a body of this size an HTTP library may send "Expect: 100-continue" and hold the body back
  // until the server agrees, which would delay the send.
  r.body = schema::Body{"application/octet-stream", std::string(3 * 1024 * 1024, 'x')};
  ASSERT_TRUE(send(r).ok());
  auto seen = server.requests().at(0);
  EXPECT_EQ(lower_copy(seen.head).find("expect"), std::string::npos) << seen.head;
  EXPECT_EQ(seen.body.size(), r.body->content.size());
}

TEST(HttpWire, QueryPairsAreFormEncodedAfterTheExistingQuery) {
  struct Case {
    std::string path;
    schema::TextMap query;
    std::string target;
  };
  // Pairs are added in key order, so b=2 and a="x y" follow z=1 as a=x+y&b=2. The fragment is
  // dropped, a bare "?" gets no extra "&", and a query already in the URL stays as written. In
  // added pairs a space becomes "+", é becomes %C3%A9, and "~", "+" and "/" are escaped while "*",
  // "-", "." and "_" are not. A URL without a path gets "/".
  const std::vector<Case> cases = {
      {"/p?z=1", {{"b", "2"}, {"a", "x y"}}, "/p?z=1&a=x+y&b=2"},
      {"/p?z=1#frag", {{"a", "1"}}, "/p?z=1&a=1"},
      {"/p#frag", {{"a", "1"}}, "/p?a=1"},
      {"/p?", {{"a", "1"}}, "/p?a=1"},
      {"/p", {}, "/p"},
      {"/p?keep=%20as+is", {}, "/p?keep=%20as+is"},
      {"/p", {{"k é&=", "*-._~+/"}}, "/p?k+%C3%A9%26%3D=*-._%7E%2B%2F"},
      {"", {{"a", ""}}, "/?a="},
  };
  for (const auto& c : cases) {
    // A new server for each case, so that request 0 is the one this case sent.
    LoopbackServer server(ok);
    Request r = request(HttpMethod::GET, server.url(c.path));
    r.query = c.query;
    auto res = send(r);
    ASSERT_TRUE(res.ok()) << c.path << ": " << res.error().text();
    EXPECT_EQ(server.requests().at(0).target, c.target) << c.path;
  }
}

TEST(HttpSafety, InvalidHeadersAreRefusedBeforeAnythingIsSent) {
  LoopbackServer server(ok);
  // The first five break the rules in the value, with control bytes; the rest break them in the
  // name, which may not be empty or hold a space, a colon, a line break or a non-ASCII byte. The
  // NUL value states its length of 3 because a plain literal would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"X-Injected", "a\r\nX-Evil: 1"},
      {"X-Lf", "a\nb"},
      {"X-Cr", "a\rb"},
      {"X-Nul", std::string("a\0b", 3)},
      {"X-Del", "a\x7f"},
      {"", "v"},
      {"a b", "v"},
      {"a:b", "v"},
      {"caf\xc3\xa9", "v"},
      {"x\r\ny", "v"},
  };
  for (const auto& [name, value] : bad) {
    Request r = request(HttpMethod::GET, server.url("/"));
    r.headers = {{name, value}};
    auto res = send(r);
    ASSERT_FALSE(res.ok()) << name;
    EXPECT_EQ(res.error().kind, EngineError::Kind::RequestFailed);
    EXPECT_EQ(res.error().text().rfind("HTTP request failed: ", 0), 0u) << res.error().text();
  }
  Request r = request(HttpMethod::POST, server.url("/"));
  // The body's content type becomes a header line as well, so a line break in it has to be refused
  // in the same way.
  r.body = schema::Body{"text/plain\r\nX-Evil: 1", "x"};
  EXPECT_FALSE(send(r).ok());
  // All the sends above went to this one server, so a count of zero covers every refused case.
  EXPECT_EQ(server.connection_count(), 0u);
  // Values with other bytes (tab, non-ASCII) are fine.
  r.body.reset();
  r.headers = {{"X-Ok", "a\tb \xc3\xa9"}};
  ASSERT_TRUE(send(r).ok());
  // Request 0 is the accepted one, since none of the refused sends reached the server.
  auto lines = server.requests().at(0).header_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "x-ok: a\tb \xc3\xa9"), lines.end());
}

TEST(HttpSafety, OnlyAbsoluteHttpAndHttpsUrls) {
  LoopbackServer server(ok);
  const std::string hostport = "127.0.0.1:" + std::to_string(server.port());
  // Mixes other schemes, URLs that lack a scheme or a host, unfilled placeholders and a raw line
  // break. Many of them name the port of the running server, so one accepted by mistake would show
  // up in the connection count below.
  for (const std::string& url : std::vector<std::string>{
           "file:///etc/passwd", "gopher://" + hostport + "/", "dict://" + hostport + "/",
           "ftp://" + hostport + "/", hostport + "/path", "localhost/path", "/relative",
           "{{base}}/users", "http://", "http:///x", "http:" + hostport + "/", "",
           "http://" + hostport + "/a\nb", "http://{{host}}/x"}) {
    auto res = send(request(HttpMethod::GET, url));
    ASSERT_FALSE(res.ok()) << url;
    EXPECT_EQ(res.error().kind, EngineError::Kind::RequestFailed) << url;
    EXPECT_EQ(res.error().text().rfind("HTTP request failed: ", 0), 0u);
  }
  EXPECT_EQ(server.connection_count(), 0u);
  // The scheme may be in capitals, and spaces around the URL are trimmed before it is judged.
  for (const std::string& url :
       {"HTTP://" + hostport + "/up", "  http://" + hostport + "/trim  "}) {
    auto res = send(request(HttpMethod::GET, url));
    EXPECT_TRUE(res.ok()) << url << ": " << (res.ok() ? "" : res.error().text());
  }
}

TEST(HttpSafety, UnsafeBytesInPathAreEncoded) {
  LoopbackServer server(ok);
  // Escaping works byte by byte, so the two bytes of é become %C3%A9. A space becomes %20 here,
  // not the "+" used for query pairs. Braces left in the path are escaped and sent, while braces
  // in the host make the send fail.
  ASSERT_TRUE(send(request(HttpMethod::GET, server.url("/a b/{{id}}/\xc3\xa9"))).ok());
  EXPECT_EQ(server.requests().at(0).target, "/a%20b/%7B%7Bid%7D%7D/%C3%A9");
}

// Needs targets of the form /r/N: the number is read after the first three characters, so /r/10
// gives 10, and std::stoi throws when no digits are there.
Reply redirect_chain(const RecordedRequest& r) {
  // /r/N redirects to /r/N-1; /r/0 answers.
  int n = std::stoi(r.target.substr(3));
  if (n == 0) return Reply::http(200, {{"X-Final", "yes"}}, "final");
  // The Location is only a path, so the client has to resolve it against the URL it has just asked
  // for.
  return Reply::http(302,
                     {{"Location", "/r/" + std::to_string(n - 1)}, {"X-Hop", std::to_string(n)}});
}

TEST(HttpRedirects, TenAreFollowedTheEleventhFails) {
  LoopbackServer server(redirect_chain);
  auto ten = send(request(HttpMethod::GET, server.url("/r/10")));
  ASSERT_TRUE(ten.ok()) << ten.error().text();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "final");
  EXPECT_EQ(ten->headers.count("x-final"), 1u);
  EXPECT_EQ(ten->headers.count("x-hop"), 0u);  // only the last hop's headers
  // Ten redirects and the final answer: /r/10 down to /r/0 makes 11 requests.
  EXPECT_EQ(server.requests().size(), 11u);

  // Starts one hop further away, so the limit is reached before /r/0 can answer.
  auto eleven = send(request(HttpMethod::GET, server.url("/r/11")));
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().kind, EngineError::Kind::RequestFailed);
  EXPECT_NE(eleven.error().text().find("redirect"), std::string::npos) << eleven.error().text();
}

TEST(HttpRedirects, OnlyToHttpOrHttps) {
  for (std::string target :
       {"file:///etc/passwd", "gopher://127.0.0.1:1/", "dict://127.0.0.1:1/x"}) {
    LoopbackServer server([&](const RecordedRequest&) {
      return Reply::http(302, {{"Location", target}});
    });
    // The URL asked for is itself acceptable; what makes the send fail is the scheme in the
    // Location.
    auto res = send(request(HttpMethod::GET, server.url("/")));
    ASSERT_FALSE(res.ok()) << target;
    EXPECT_EQ(res.error().kind, EngineError::Kind::RequestFailed);
  }
}

TEST(HttpResponse, HeaderRules) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply{
        "HTTP/1.1 404 Not Found\r\n"
        "Set-Cookie: a=1\r\n"
        "SET-COOKIE: b=2\r\n"
        "X-Upper-Case: v\r\n"
        "X-Latin: caf\xe9\r\n"
        "X-Utf8: caf\xc3\xa9\r\n"
        "X-Tab: a\tb\r\n"
        "X-Spaces:   padded   \r\n"
        "Content-Length: 2\r\n"
        "\r\n"
        "no"};
  });
  auto res = send(request(HttpMethod::GET, server.url("/")));
  ASSERT_TRUE(res.ok()) << res.error().text();
  // An error status is still a successful send. The caller gets it as a result and has to look at
  // status.
  EXPECT_EQ(res->status, 404);
  // The whole map is compared, so what is missing counts too. Of a repeated header the last value
  // wins: b=2 replaces a=1. Padding is trimmed while a tab inside the value stays. Both headers
  // with non-ASCII bytes are left out, even the one that is valid UTF-8.
  EXPECT_EQ(res->headers, (schema::TextMap{{"content-length", "2"},
                                           {"set-cookie", "b=2"},
                                           {"x-spaces", "padded"},
                                           {"x-tab", "a\tb"},
                                           {"x-upper-case", "v"}}));
  EXPECT_EQ(res->body, "no");
}

TEST(HttpResponse, BodyIsDecodedAsUtf8WithoutDecompression) {
  // The length is given because the bytes contain NULs, at which a plain literal would end.
  const std::string gzip_bytes(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00", 17);
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string expected;
  };
  // The charset parameter is ignored: the single byte e9 is not valid UTF-8 and turns into U+FFFD,
  // the bytes ef bf bd. Two bad bytes in a row give two of them. Gzip content stays compressed and
  // is only made valid as text, while chunk framing is removed, so chunks of 3 and 2 bytes join to
  // "abcde".
  const std::vector<Case> cases = {
      {{{"Content-Type", "text/plain; charset=ISO-8859-1"}}, "caf\xe9!", "caf\xef\xbf\xbd!"},
      {{}, "ok \xc3\xa9 \xff\xfe end", "ok \xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd end"},
      {{{"Content-Encoding", "gzip"}}, gzip_bytes, schema::to_valid_utf8(gzip_bytes)},
      {{{"Transfer-Encoding", "chunked"}}, "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(
        [&](const RecordedRequest&) { return Reply::http(500, c.headers, c.body); });
    auto res = send(request(HttpMethod::GET, server.url("/")));
    ASSERT_TRUE(res.ok()) << res.error().text();
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, c.expected);
    EXPECT_TRUE(schema::is_valid_utf8(res->body));
  }
  // Accept-Encoding is never offered.
  LoopbackServer server(ok);
  ASSERT_TRUE(send(request(HttpMethod::GET, server.url("/"))).ok());
  EXPECT_EQ(lower_copy(server.requests().at(0).head).find("accept-encoding"), std::string::npos);
}

// An endless or huge body must end the send at the maximum instead of taking all memory.
TEST(HttpResponse, BodiesBeyondTheMaximumFailTheSend) {
  constexpr std::uint64_t kMax = 4096;
  // 1 MiB of zeros, gzip-compressed into 1,051 bytes.
  const std::string gzip_bomb =
      std::string(
          "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc1\x31\x01\x00\x00\x00"
          "\xc2\xa0\xf5\x4f\x6d\x08\x5f\xa0",
          25) +
      std::string(1015, '\0') + std::string("\x00\x3e\x03\x1c\xea\x38\xa7\x00\x00\x10\x00", 11);
  struct Case {
    const char* what;
    Reply reply;
    bool fails;
  };
  // There is neither a length nor chunked coding, so nothing in the reply tells the client where
  // the body ends, and only the maximum can stop it.
  Reply endless = Reply{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", false, false,
                        std::string(1000, 'x')};
  // 3e8 is 1000 in hex, the size of the chunk that follows. Without a chunk of size zero the body
  // has no end.
  Reply endless_chunks = Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false,
                               false, "3e8\r\n" + std::string(1000, 'y') + "\r\n"};
  // The maximum is inclusive: 4096 bytes pass and 4097 fail. It holds for error statuses as well
  // as for 200.
  const Case cases[] = {
      {"one byte over", Reply::http(200, {}, std::string(kMax + 1, 'a')), true},
      {"exactly the maximum", Reply::http(200, {}, std::string(kMax, 'a')), false},
      {"an error page over it", Reply::http(500, {}, std::string(3 * kMax, 'a')), true},
      {"endless without a length", endless, true},
      {"endless chunks", endless_chunks, true},
      // Bodies are never decompressed: what counts is what arrived.
      {"a gzip bomb, as received", Reply::http(200, {{"Content-Encoding", "gzip"}}, gzip_bomb),
       false},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    HttpClient client;
    client.set_max_body_bytes(kMax);
    auto res = client.send(request(HttpMethod::GET, server.url("/big")));
    if (!c.fails) {
      ASSERT_TRUE(res.ok()) << c.what << ": " << res.error().text();
      // The body may be longer than what arrived, because each invalid byte grows to the three
      // bytes of U+FFFD; four times the maximum leaves room for that.
      EXPECT_LE(res->body.size(), 4 * kMax) << c.what;
      continue;
    }
    ASSERT_FALSE(res.ok()) << c.what << ": " << res->body.size();
    // The full text is compared: it names the URL and gives the maximum, not the size that
    // arrived, which an endless body does not have.
    EXPECT_EQ(res.error().text(), "HTTP request failed: error sending request for url (" +
                                      server.url("/big") + "): response body exceeds 4096 bytes")
        << c.what;
  }
  // The engine passes the maximum on to its client.
  LoopbackServer server(
      [&](const RecordedRequest&) { return Reply::http(200, {}, std::string(kMax + 1, 'a')); });
  Engine engine;
  engine.set_max_body_bytes(kMax);
  auto res = engine.send(request(HttpMethod::GET, server.url("/")), {});
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().text().find("response body exceeds 4096 bytes"), std::string::npos);
}

TEST(HttpResponse, DurationCoversTheWholeExchange) {
  LoopbackServer server([](const RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    return Reply::http(200, {}, "late");
  });
  auto res = send(request(HttpMethod::GET, server.url("/")));
  ASSERT_TRUE(res.ok());
  // The server sleeps before it answers, so the time spent waiting for the first byte must be
  // counted. There is no upper limit, since a busy machine may take longer.
  EXPECT_GE(res->duration_ms, 120u);
}

TEST(HttpTransport, FailuresNameTheUrl) {
  // A port that was just free: nothing listens there.
  std::string url;
  {
    // The server is destroyed at the end of this block, which frees its port while url still
    // points there.
    LoopbackServer gone(ok);
    url = gone.url("/x");
  }
  auto res = send(request(HttpMethod::GET, url));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().text().rfind("HTTP request failed: ", 0), 0u);
  EXPECT_NE(res.error().text().find(url), std::string::npos) << res.error().text();
}

TEST(HttpTransport, ConnectionsAreReusedWithinOneClientOnly) {
  LoopbackServer server(ok);
  HttpClient client;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(client.send(request(HttpMethod::GET, server.url("/"))).ok());
  // The five sends run one after another, so each can take over the connection that the one before
  // left open.
  EXPECT_EQ(server.connection_count(), 1u);
  HttpClient other;
  ASSERT_TRUE(other.send(request(HttpMethod::GET, server.url("/"))).ok());
  EXPECT_EQ(server.connection_count(), 2u);
  // The open connection moves along with the client, so the count stays at 2. A lost connection
  // would make it 3.
  HttpClient moved = std::move(client);
  ASSERT_TRUE(moved.send(request(HttpMethod::GET, server.url("/"))).ok());
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST(HttpTransport, NoCookieStore) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply::http(200, {{"Set-Cookie", "s=1; Path=/"}});
  });
  HttpClient client;
  ASSERT_TRUE(client.send(request(HttpMethod::GET, server.url("/"))).ok());
  ASSERT_TRUE(client.send(request(HttpMethod::GET, server.url("/"))).ok());
  // Both sends use the same client, since a fresh one would have no cookie to send back in any
  // case.
  EXPECT_EQ(lower_copy(server.requests().at(1).head).find("cookie"), std::string::npos);
}

TEST(HttpTransport, AServerThatNeverAnswersKeepsTheSendPending) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::hang_forever(); });
  // Sent from another thread because the call does not return while the server is silent.
  auto pending = std::async(std::launch::async,
                            [&] { return send(request(HttpMethod::GET, server.url("/"))); });
  // Rules out a built-in time limit shorter than 1.5 seconds; a longer one would not be noticed
  // here.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  EXPECT_EQ(server.requests().size(), 1u);
  // Has to come before pending.get(), which would otherwise wait for as long as the server stays
  // silent.
  server.stop();  // the peer goes away: only now does the send end, as a failure
  auto res = pending.get();
  EXPECT_FALSE(res.ok());
}

TEST(Engine, GrpcFailsAtOnceWithoutNetwork) {
  LoopbackServer server(ok);
  Engine engine;
  Request r = request(HttpMethod::GET, server.url("/"));
  // The URL names a running server, so the zero connection count at the end shows that the
  // protocol is turned down before connecting.
  r.protocol = schema::Protocol::grpc;
  auto res = engine.send(r, {"e", {}});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, EngineError::Kind::NotImplemented);
  EXPECT_EQ(res.error().text(), "not implemented: gRPC protocol not yet implemented");
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(Engine, SendResolvesThenSends) {
  LoopbackServer server(ok);
  Engine engine;
  // With base set to the server's address and id to 7, the URL and the query pair together give
  // the target /users/7?q=7. Header values are filled from the same variables.
  Request r = request(HttpMethod::GET, "{{base}}/users/{{id}}");
  r.query = {{"q", "{{id}}"}};
  r.headers = {{"X-Id", "{{id}}"}};
  // The request refers to its provider by name, so one called "p" has to be registered before the
  // send.
  r.auth = schema::AuthRef{"p"};
  schema::AuthProvider bearer("p", schema::AuthProviderKind::bearer);
  // The token is a placeholder too and goes out as "Bearer 7".
  bearer.token = "{{id}}";
  engine.set_auth_providers({bearer});
  auto res = engine.send(r, {"e", {{"base", server.url("")}, {"id", "7"}}});
  ASSERT_TRUE(res.ok()) << res.error().text();
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.target, "/users/7?q=7");
  // The provider is applied after the placeholders are filled.
  auto lines = seen.header_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "x-id: 7"), lines.end()) << seen.head;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "authorization: Bearer 7"), lines.end())
      << seen.head;
  // An unfilled placeholder in the URL is a transport failure, not a silent send.
  r.auth.reset();
  // Without variables {{base}} stays in place, so the URL has no scheme and is refused. Dropping
  // the provider first makes sure that the failure comes from the URL and not from its unfilled
  // token.
  auto unfilled = engine.send(r, {"e", {}});
  ASSERT_FALSE(unfilled.ok());
  EXPECT_EQ(unfilled.error().text().rfind("HTTP request failed: ", 0), 0u);
}

}  // namespace
}  // namespace corvane::engine
