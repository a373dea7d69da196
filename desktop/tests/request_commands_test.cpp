/*
 * Runs the request and pipeline commands through the dispatcher against loopback servers and
 * checks the reply texts, error kinds, events, channel contents and the requests the servers saw.
 * Small helpers splice argument JSON together as text, dispatch it and block until the reply
 * arrives from whichever thread sends it. Events are caught by a log that stays installed for its
 * own lifetime, and streamed bodies by an in-memory channel. The step announcer is also driven
 * directly, with chosen intervals and batch sizes, so its grouping can be checked without a
 * server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "commands/pipeline.hpp"
#include "commands/request.hpp"
#include "corvane/desktop/dispatcher.hpp"
#include "support/loopback_server.hpp"
#include "test_app.hpp"
#include "test_dir.hpp"

namespace corvane::desktop::commands {
namespace {

using corvane::testing::LoopbackServer;
using corvane::testing::RecordedRequest;
using corvane::testing::Reply;
using testing::TestDir;

// Calls a command through the dispatcher and waits for its reply (async commands reply from
// their own thread).
CommandReply call(std::string_view name, const std::string& args_json) {
  auto args = schema::parse_json(args_json);
  EXPECT_TRUE(args.ok()) << args_json;
  // The callback shares ownership of the promise, so the promise stays alive until the replying
  // thread has finished with it, even if this function has already returned with the reply.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto reply = promise->get_future();
  EXPECT_TRUE(test_app().dispatch(name, *args,
                                  [promise](CommandReply r) { promise->set_value(std::move(r)); }));
  return reply.get();
}

// The result includes the surrounding quotes, so callers splice it straight in after a colon.
std::string json_string(std::string_view s) {
  std::string out;
  schema::append_json_string(out, s);
  return out;
}

// Builds the arguments by splicing text: rest goes in just before the closing brace, so it must be
// empty or begin with a comma, as in `,"body":null`. The variables are empty here, so a `{{name}}`
// in the url finds no value.
std::string send_args(const std::string& method, const std::string& url,
                      const std::string& rest = "") {
  return R"({"method":)" + json_string(method) + R"(,"url":)" + json_string(url) +
         R"(,"query":{},"headers":{},"envVariables":{})" + rest + "}";
}

// Answers 500 for /fail and 200 for other targets, and puts the method and target it saw into the
// reply so that tests can check them from the client's side. The cookie it sets is what the cookie
// jar test later looks for.
Reply echo(const RecordedRequest& r) {
  return Reply::http(r.target == "/fail" ? 500 : 200,
                     {{"X-Method", r.method}, {"Set-Cookie", "a=1"}}, "body of " + r.target);
}

TEST(ParseMethod, AnyCaseOfTheSevenMethods) {
  EXPECT_EQ(*parse_method("post"), schema::HttpMethod::POST);
  EXPECT_EQ(*parse_method("oPtIoNs"), schema::HttpMethod::OPTIONS);
  // The name is not trimmed, so a trailing space makes it unknown. The error shows the name in
  // upper case.
  EXPECT_EQ(parse_method("Post ").error(), "unsupported method: POST ");
  EXPECT_EQ(parse_method("").error(), "unsupported method: ");
  EXPECT_EQ(parse_method("trace").error(), "unsupported method: TRACE");
  // Only the ASCII letters are raised in the error text; the two bytes of the accented letter pass
  // through unchanged.
  EXPECT_EQ(parse_method("g\xc3\xa9t").error(), "unsupported method: G\xc3\xa9T");
}

// A 500 from the server is still an Ok reply, because the exchange itself worked. The header names
// come back in lower case and in sorted order, and the content length of 13 is the size of "body
// of /fail".
TEST(SendRequest, ReplyHasExactlyItsKeysInOrder) {
  LoopbackServer server(echo);
  auto r = call("send_request", send_args("delete", server.url("/fail")));
  ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  const std::string prefix =
      R"({"status":500,"headers":{"content-length":"13","set-cookie":"a=1","x-method":"DELETE"},)"
      R"("body":"body of /fail","duration_ms":)";
  // The duration differs from run to run, so the text is compared in two parts, before and after
  // that number, and the number itself is only checked to be an integer.
  ASSERT_EQ(r.text.substr(0, prefix.size()), prefix);
  auto parsed = schema::parse_json(r.text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->size(), 5u);
  EXPECT_TRUE(parsed->find("duration_ms")->is_int());
  // The expected ending is 21 characters long, so comparing exactly that many from the end shows
  // that nothing follows httpVersion and that it comes right after the duration.
  EXPECT_EQ(r.text.substr(r.text.size() - 21), R"(,"httpVersion":"1.1"})");
}

TEST(SendRequest, ALargeBodyGoesToAChannelAsRawTextAndTheRestStaysInline) {
  // Quotes, a backslash and non-ASCII text would be escaped in JSON; in a channel they stay as
  // sent.
  const std::string body = "\"q\" \\ caf\xc3\xa9\n";
  LoopbackServer server([&](const RecordedRequest&) {
    return Reply::http(200, {{"X-A", "1"}}, body);
  });
  std::string kept;
  auto send = [&](bool take) {
    auto args = schema::parse_json(send_args("GET", server.url("/")));
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    // Stands in for the window's channel. Returning nothing leaves the text untouched and the body
    // stays inline; moving the text out and returning a url makes the reply carry that url and the
    // byte count instead.
    ChannelFn to_channel = [&, take](std::string& text) -> std::optional<std::string> {
      if (!take) return std::nullopt;
      kept = std::move(text);
      return "app://localhost/_channel/t";
    };
    EXPECT_TRUE(test_app().dispatch(
        "send_request", *args, [promise](CommandReply r) { promise->set_value(std::move(r)); }, {},
        to_channel));
    return future.get();
  };
  // Cuts the reply before its duration, which varies, so that two sends can be compared by status,
  // headers and body.
  auto strip_duration = [](std::string text) {
    return text.substr(0, text.find(",\"duration_ms\":"));
  };

  auto plain = call("send_request", send_args("GET", server.url("/")));
  auto declined = send(false);
  ASSERT_EQ(declined.kind, CommandReply::Kind::Ok) << declined.text;
  EXPECT_EQ(strip_duration(declined.text), strip_duration(plain.text))
      << "a body not taken stays inline";
  EXPECT_TRUE(kept.empty());

  auto r = send(true);
  ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  // The body has 12 bytes but 11 characters, as the accented letter takes two. The reply's byte
  // count is that of the raw text, without any JSON escapes.
  EXPECT_EQ(kept, body);
  const std::string prefix =
      R"({"status":200,"headers":{"content-length":")" + std::to_string(body.size()) +
      R"(","x-a":"1"},"body":{"channel":{"url":"app://localhost/_channel/t","bytes":)" +
      std::to_string(body.size()) + R"(}},"duration_ms":)";
  EXPECT_EQ(r.text.substr(0, prefix.size()), prefix);
}

// A streamed send_request through the dispatcher as the window's page makes it, its channel kept
// in memory: the first reply (the head), what was written and whether the channel ended.
class StreamedSend {
 public:
  // The longest wait for something that should happen soon, so that a lost reply or close fails
  // the test instead of hanging it.
  static constexpr auto kBound = std::chrono::seconds(20);

  // Starts the send; args_json are the arguments of send_request.
  explicit StreamedSend(const std::string& args_json) {
    // The callbacks hold this object's address and may run on another thread, so the object has to
    // outlive the transfer. The counter shows whether a channel was opened more than once.
    OpenStreamFn open = [this]() -> std::optional<StreamChannel> {
      ++opened;
      return StreamChannel{"app://localhost/_channel/s",
                           [this](std::string_view part) {
                             std::lock_guard lock(mutex_);
                             // A promise can be set only once, so the signal is tied to the append
                             // that finds the text still empty. The check and the append share one
                             // lock, which also guards readers on the test's thread.
                             const bool first = written_.empty();
                             written_.append(part);
                             if (first) first_part_.set_value();
                             return true;
                           },
                           [this] { closed_.set_value(); }};
    };
    started = test_app().dispatch(
        "send_request", *schema::parse_json(args_json),
        [this](CommandReply r) {
          // Each reply is counted but only the first is stored: setting the promise again would
          // throw, while the count lets the test notice a second reply.
          if (++replies == 1) replied_.set_value(std::move(r));
        },
        "win", {}, open);
  }

  // The head's reply, or an error reply when none came in time.
  CommandReply head() {
    // A promise hands out its future only once, so this may be called once per object. The same
    // holds for first_part() and closed().
    auto head = replied_.get_future();
    if (head.wait_for(kBound) != std::future_status::ready)
      return CommandReply::error(ErrorKind::Timeout, "no reply");
    return head.get();
  }
  bool first_part() {
    return first_part_.get_future().wait_for(kBound) == std::future_status::ready;
  }
  // Hands out the future itself rather than a result, so that a test can first check that the
  // channel is still open after a short wait and later wait on the same future for its end.
  std::future<void> closed() { return closed_.get_future(); }
  std::string written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

  bool started = false;
  // Atomic because the callbacks raise these counters, possibly on another thread, while the test
  // reads them.
  std::atomic<int> opened{0};
  std::atomic<int> replies{0};

 private:
  std::mutex mutex_;
  std::string written_;
  std::promise<void> first_part_, closed_;
  std::promise<CommandReply> replied_;
};

// A streamed send answers with its head as soon as it is in, then writes the body to its channel
// as the server sends it; a cancel ends the transfer (the server sees the close) and the channel.
TEST(SendRequest, AStreamRepliesWithItsHeadAndWritesTheBodyAsItArrives) {
  constexpr auto kBound = StreamedSend::kBound;
  // The answer has no Content-Length and the connection is held open after the first event, so the
  // body's size is unknown and its end never comes by itself. That is why the reply gives null for
  // the channel's bytes.
  LoopbackServer server([](const RecordedRequest&) {
    Reply r;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: one\n\n";
    r.hang_after = true;
    return r;
  });
  StreamedSend send(send_args("GET", server.url("/events"), R"(,"stream":true,"callId":"s1")"));
  ASSERT_TRUE(send.started);
  CommandReply r = send.head();
  ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  const std::string prefix =
      R"({"status":200,"headers":{"content-type":"text/event-stream"},)"
      R"("body":{"channel":{"url":"app://localhost/_channel/s","bytes":null}},"duration_ms":)";
  EXPECT_EQ(r.text.substr(0, prefix.size()), prefix);
  // The head may be answered before any of the body is written, so the text is read only after the
  // first part is known to be in.
  ASSERT_TRUE(send.first_part());
  EXPECT_EQ(send.written(), "data: one\n\n");
  auto ended = send.closed();
  // A timeout is the wanted result here: the channel must still be open, since the server has not
  // ended the body.
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "the channel ended while the server held the stream open";

  std::promise<CommandReply> cancelled;
  // The cancel names the callId of the send and comes from the same caller, "win".
  test_app().dispatch(
      "cancel_call", *schema::parse_json(R"({"callId":"s1"})"),
      [&](CommandReply c) { cancelled.set_value(std::move(c)); }, "win");
  // Waits first for the channel's end and then for the server to see its connection closed, which
  // shows that the cancel stopped the transfer itself and not just the delivery to the page.
  ASSERT_EQ(ended.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(server.wait_for_client_closes(1, kBound)) << "the server did not see the close";
  EXPECT_EQ(send.opened.load(), 1);
  EXPECT_EQ(send.replies.load(), 1) << "replied again after the head";
}

// Variables are filled in the url, the query, the header values and the body. With id 7, the query
// value `{{id}} x` becomes "7 x" and goes out as `7+x`, and the body becomes `{"id":7}`. A
// variable without a value, `{{missing}}`, is sent as it was written.
TEST(SendRequest, BuildsTheRequestFromItsArguments) {
  LoopbackServer server(echo);
  auto r = call("send_request",
                R"({"method":"post","url":"{{base}}/items/{{id}}","query":{"q":"{{id}} x"},)"
                R"("headers":{"X-Token":"{{token}}","X-Literal":"{{missing}}"},)"
                R"("body":{"contentType":"application/json","content":"{\"id\":{{id}}}"},)"
                R"("envVariables":{"base":)" +
                    json_string(server.url("")) + R"(,"id":"7","token":"t"}})");
  ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/items/7?q=7+x");
  EXPECT_EQ(seen.body, R"({"id":7})");
  auto lines = seen.header_lines();
  // The expected lines have lower-case header names although the arguments spell them X-Literal
  // and X-Token. The content type comes from the body's contentType, as the headers do not give
  // one.
  for (std::string line :
       {"x-literal: {{missing}}", "x-token: t", "content-type: application/json"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                        << seen.head;
  }
}

TEST(SendRequest, NullOrMissingBodyMeansNoBody) {
  for (std::string rest : {"", R"(,"body":null)"}) {
    // A new server for each round makes request 0 the one sent in that round.
    LoopbackServer server(echo);
    auto r = call("send_request", send_args("PUT", server.url("/x"), rest));
    ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.body, "");
    // The head is lowered first so that a content type header would be found in whatever case it
    // was sent.
    EXPECT_EQ(corvane::testing::lower_copy(seen.head).find("content-type"), std::string::npos)
        << seen.head;
  }
}

// An endless or huge answer ends the send at the maximum instead of filling memory.
TEST(SendRequest, ResponseBodiesAreBoundedByTheMaximum) {
  // The body is 5000 bytes, so a maximum of 4096 must fail and one of exactly 5000 must pass: the
  // bound itself is still allowed. A null maximum and a missing one both let this body through as
  // well.
  LoopbackServer server(
      [](const RecordedRequest&) { return Reply::http(200, {}, std::string(5000, 'x')); });
  auto over = call("send_request", send_args("GET", server.url("/big"), R"(,"maxBodyBytes":4096)"));
  EXPECT_EQ(over.kind, CommandReply::Kind::Error);
  EXPECT_EQ(over.text, "HTTP request failed: error sending request for url (" + server.url("/big") +
                           "): response body exceeds 4096 bytes");
  for (const char* max : {R"(,"maxBodyBytes":5000)", R"(,"maxBodyBytes":null)", ""}) {
    auto within = call("send_request", send_args("GET", server.url("/big"), max));
    EXPECT_EQ(within.kind, CommandReply::Kind::Ok) << max << " -> " << within.text.substr(0, 200);
  }
  // Zero, a negative number, a fraction, a string and a number too large are refused while the
  // arguments are decoded, not rounded or clamped to a usable maximum.
  for (const char* bad : {"0", "-1", "1.5", "\"4096\"", "9007199254740993e3"}) {
    auto r = call("send_request",
                  send_args("GET", server.url("/big"), std::string(R"(,"maxBodyBytes":)") + bad));
    EXPECT_EQ(r.error_kind, ErrorKind::InvalidArgs) << bad;
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with the given words. The same test for a prefix is used throughout these tests.
    EXPECT_EQ(r.text.rfind("invalid args `maxBodyBytes` for command `send_request`", 0), 0u)
        << r.text;
  }
}

// Covers refusals of the arguments as well as failures while the request is prepared. Faults
// inside `network` are reported with `network` or `network.clientCerts` as the command's name. A
// misspelt option such as `verifyTLS` is refused as unknown rather than ignored, so a caller
// cannot believe a setting took effect when it did not.
TEST(SendRequest, Failures) {
  LoopbackServer server(echo);
  struct Case {
    std::string args;
    Outcome kind;
    std::string text;  // prefix of the reply's text
  };
  const std::vector<Case> cases = {
      {send_args("Post ", server.url("/")), Outcome::Error, "unsupported method: POST "},
      {send_args("GET", "{{base}}/x"), Outcome::Error, "HTTP request failed: "},
      {send_args("GET", "file:///etc/passwd"), Outcome::Error, "HTTP request failed: "},
      {"{}", Outcome::InvalidArgs, "invalid args `method` for command `send_request`"},
      {R"({"method":"GET","url":"x","query":{"a":1}})", Outcome::InvalidArgs,
       "invalid args `query`"},
      {send_args("GET", server.url("/"), R"(,"body":{"content":"x"})"), Outcome::InvalidArgs,
       "invalid args `body` for command `send_request`"},
      {send_args("GET", server.url("/"), R"(,"body":{"contentType":"a"})"), Outcome::InvalidArgs,
       "invalid args `body`"},
      {send_args("GET", server.url("/"), R"(,"body":"text")"), Outcome::InvalidArgs,
       "invalid args `body`"},
      {R"({"method":"GET","url":"x","query":{},"headers":{},"body":null})", Outcome::InvalidArgs,
       "invalid args `envVariables`"},
      {send_args("GET", server.url("/"), R"(,"network":true)"), Outcome::InvalidArgs,
       "invalid args `network` for command `send_request`: invalid type: boolean"},
      {send_args("GET", server.url("/"), R"(,"network":{"verifyTls":"no"})"), Outcome::InvalidArgs,
       "invalid args `verifyTls` for command `network`"},
      {send_args("GET", server.url("/"), R"(,"network":{"verifyTLS":false})"), Outcome::InvalidArgs,
       "invalid args `verifyTLS` for command `network`: unknown key"},
      {send_args("GET", server.url("/"), R"(,"network":{"proxy":"auto"})"), Outcome::InvalidArgs,
       R"(invalid args `proxy` for command `network`: unknown value "auto", expected one of )"
       R"("system", "none", "manual")"},
      {send_args("GET", server.url("/"), R"(,"network":{"proxy":"manual"})"), Outcome::InvalidArgs,
       "invalid args `proxyUrl` for command `network`: a manual"},
      {send_args("GET", server.url("/"), R"(,"network":{"httpVersion":"3"})"), Outcome::InvalidArgs,
       "invalid args `httpVersion` for command `network`"},
      {send_args("GET", server.url("/"), R"(,"network":{"timeoutMs":-5})"), Outcome::InvalidArgs,
       "invalid args `timeoutMs` for command `network`"},
      {send_args("GET", server.url("/"), R"(,"network":{"clientCerts":[{"certFile":"c.pem"}]})"),
       Outcome::InvalidArgs,
       "invalid args `host` for command `network.clientCerts`: command network.clientCerts "
       "missing required key host"},
      {send_args("GET", server.url("/"),
                 R"(,"network":{"clientCerts":[{"host":"h","certFile":"c","certType":"der"}]})"),
       Outcome::InvalidArgs, "invalid args `certType` for command `network.clientCerts`"},
      {send_args("GET", server.url("/"), R"(,"network":{"caFiles":["/nonexistent/ca.pem"]})"),
       Outcome::Error,
       "HTTP request failed: error sending request for url (" + server.url("/") +
           "): cannot read CA file /nonexistent/ca.pem: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = call("send_request", c.args);
    EXPECT_EQ(outcome(r), c.kind) << c.args << " -> " << r.text;
    EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << r.text;
  }
  // Most cases name this server's own url, so a count of zero shows that they failed before any
  // connection was opened.
  EXPECT_EQ(server.connection_count(), 0u);
}

// The provider is picked by name, not by position: "api" is the second in the list. Its token
// `{{tok}}` is filled from the variables, so the server sees `Bearer t1`.
TEST(SendRequest, SignsInWithTheNamedProviderOfTheCollection) {
  LoopbackServer server(echo);
  const std::string providers =
      R"(,"authProviders":[{"name":"other","kind":"bearer","token":"no"},)"
      R"({"name":"api","kind":"bearer","token":"{{tok}}"}])";
  auto signed_in =
      call("send_request", R"({"method":"GET","url":)" + json_string(server.url("/me")) +
                               R"(,"query":{},"headers":{},"envVariables":{"tok":"t1"},)"
                               R"("auth":{"provider":"api"})" +
                               providers + "}");
  ASSERT_EQ(signed_in.kind, CommandReply::Kind::Ok) << signed_in.text;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].head.find("\r\nauthorization: Bearer t1"), std::string::npos)
      << server.requests()[0].head;

  struct Case {
    std::string rest;
    Outcome kind;
    std::string text;
  };
  // A name that is not in the list and a list that is missing altogether give the same kind of
  // failure. Naming a provider that cannot be applied is an error too, so the request does not go
  // out unsigned.
  const std::vector<Case> cases = {
      {R"(,"auth":{"provider":"gone"})" + providers, Outcome::Error,
       "auth failed: the request names the auth provider 'gone'"},
      {R"(,"auth":{"provider":"api"})", Outcome::Error,
       "auth failed: the request names the auth provider 'api'"},
      {R"(,"auth":{"provider":"s"},"authProviders":[{"name":"s","kind":"script"}])", Outcome::Error,
       "auth failed: provider 's' (script) cannot be applied"},
      {R"(,"auth":{},"authProviders":[])", Outcome::InvalidArgs,
       "invalid args `auth` for command `send_request`: missing field `provider`"},
      {R"(,"auth":"api")", Outcome::InvalidArgs, "invalid args `auth`"},
      {R"(,"authProviders":[{"name":"x","kind":"magic"}])", Outcome::InvalidArgs,
       "invalid args `authProviders` for command `send_request`: authProviders[0].kind: unknown "
       "variant `magic`"},
  };
  for (const auto& c : cases) {
    auto r = call("send_request", send_args("GET", server.url("/x"), c.rest));
    EXPECT_EQ(outcome(r), c.kind) << c.rest << " -> " << r.text;
    EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << r.text;
  }
  // Still the one request of the successful send above: none of the failing cases reached the
  // server.
  EXPECT_EQ(server.requests().size(), 1u);
}

// The window keeps a workspace's cookies between sends: the jar goes in and comes back updated.
TEST(SendRequest, CarriesTheCookieJarThroughTheSend) {
  LoopbackServer server(echo);
  auto plain = call("send_request", send_args("GET", server.url("/")));
  ASSERT_EQ(plain.kind, CommandReply::Kind::Ok) << plain.text;
  // Without a cookieJar argument the reply has no such key, even though the server set a cookie.
  EXPECT_EQ(plain.text.find("cookieJar"), std::string::npos);

  // One line of the Netscape cookie file format, its fields separated by tabs: domain, whether
  // subdomains match, path, whether it needs HTTPS, expiry, name and value. An expiry of 0 marks a
  // session cookie.
  const std::string kept = "127.0.0.1\tFALSE\t/\tFALSE\t0\tkept\tk1\n";
  auto sent = call("send_request",
                   send_args("GET", server.url("/"), R"(,"cookieJar":)" + json_string(kept)));
  ASSERT_EQ(sent.kind, CommandReply::Kind::Ok) << sent.text;
  // Request 0 was the plain send above, so the one carrying the jar is at index 1.
  EXPECT_NE(server.requests().at(1).head.find("\r\nCookie: kept=k1"), std::string::npos)
      << server.requests().at(1).head;
  auto reply = schema::parse_json(sent.text);
  ASSERT_TRUE(reply.ok());
  const std::string jar = reply->find("cookieJar")->as_string();
  // The returned jar holds both the cookie that went in and a=1, which the server set in this
  // response.
  EXPECT_NE(jar.find("\tkept\tk1\n"), std::string::npos) << jar;
  EXPECT_NE(jar.find("\ta\t1\n"), std::string::npos) << jar;
}

// A collection whose pipelines call the loopback server.
std::string write_collection_file(const TestDir& dir, const std::string& base) {
  schema::Collection c;
  c.formatVersion = 1;
  c.name = "Flows";
  schema::Request login;
  login.name = "login";
  login.method = schema::HttpMethod::POST;
  login.url = base + "/login";
  schema::Request me;
  me.name = "me";
  me.url = base + "/me/{{token}}";
  // A copy of the request `me` with its own name and url. It goes into the collection twice, so
  // that a step naming it is ambiguous.
  schema::Request twice = me;
  twice.name = "twice";
  twice.url = base + "/first-twice";
  schema::Request rpc = me;
  rpc.name = "rpc";
  rpc.protocol = schema::Protocol::grpc;
  // The order matters: "twice" stands first and fifth, and the error text expected for the
  // ambiguous pipeline names those positions.
  c.requests = {twice, login, me, rpc, twice};
  // The list holds copies, so this changes only the last entry and leaves the first "twice" with
  // its own url.
  c.requests.back().url = base + "/second-twice";
  using schema::ExtractSource;
  // Two pipelines are named "flow": the first takes a token from the login body and uses it in the
  // url of the next step, the second has one step only, so the step count tells which one ran.
  // Most of the others each hold one fault, and "empty" has no steps at all.
  c.pipelines = {
      {"flow",
       {{"login", {{"token", ExtractSource::body, "token"}}},
        {"me", {{"code", ExtractSource::status, {}}}}}},
      {"flow", {{"me", {}}}},
      {"empty", {}},
      {"unknown", {{"login", {}}, {"nope", {}}}},
      {"grpc", {{"rpc", {}}}},
      {"extract", {{"me", {{"x", ExtractSource::header, "x-missing"}}}}},
      {"ambiguous", {{"login", {}}, {"twice", {}}}},
      {"unknown first", {{"login", {}}, {"nope", {}}, {"twice", {}}}},
      {"late failure", {{"login", {}}, {"me", {{"x", ExtractSource::header, "x-missing"}}}}},
  };
  auto yaml = schema::to_yaml(c);
  EXPECT_TRUE(yaml.ok());
  return dir.write("flows.yaml", *yaml);
}

// The login answer carries the token that the flow extracts. Other targets are echoed in the body,
// which shows the url after its variables were filled in.
Reply api(const RecordedRequest& r) {
  if (r.target == "/login") return Reply::http(200, {}, R"({"token":"abc"})");
  return Reply::http(200, {}, "seen " + r.target);
}

// vars is the JSON text of a whole object and rest must be empty or begin with a comma. The text
// starts with its opening brace, so a caller can put a key in front by dropping that one
// character.
std::string pipeline_args(const std::string& path, const std::string& name,
                          const std::string& vars = "{}", const std::string& rest = "") {
  return R"({"collectionPath":)" + json_string(path) + R"(,"pipelineName":)" + json_string(name) +
         R"(,"envVariables":)" + vars + rest + "}";
}

TEST(RunPipelineCommand, RunsTheFirstPipelineOfThatName) {
  LoopbackServer server(api);
  TestDir dir;
  auto path = write_collection_file(dir, server.url(""));
  // The token given here is replaced by the one extracted from the login: the second step asks for
  // /me/abc, not /me/old. The variable keep, which no step touches, comes back as it was.
  auto r = call("run_pipeline", pipeline_args(path, "flow", R"({"token":"old","keep":"1"})"));
  ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  // The durations vary; everything else is fixed, keys in the documented order.
  auto parsed = schema::parse_json(r.text);
  ASSERT_TRUE(parsed.ok());
  auto steps = parsed->find("steps")->as_array();
  ASSERT_EQ(steps.size(), 2u);
  // The two durations are read from the reply and spliced into the expected text, so the rest can
  // be compared byte for byte. The body sizes follow from the server's answers: `{"token":"abc"}`
  // is 15 bytes and `seen /me/abc` is 12.
  std::string expected = R"({"steps":[{"requestName":"login","status":200,"durationMs":)" +
                         std::to_string(steps[0].find("durationMs")->as_int()) +
                         R"(,"httpVersion":"1.1","body":"{\"token\":\"abc\"}","bodyBytes":15,)"
                         R"("bodyDropped":false,"extracted":{"token":"abc"}},)"
                         R"({"requestName":"me","status":200,"durationMs":)" +
                         std::to_string(steps[1].find("durationMs")->as_int()) +
                         R"(,"httpVersion":"1.1","body":"seen /me/abc","bodyBytes":12,)"
                         R"("bodyDropped":false,"extracted":{"code":"200"}}],)"
                         R"("variables":{"code":"200","keep":"1","token":"abc"}})";
  EXPECT_EQ(r.text, expected);
  // One connection for both steps.
  EXPECT_EQ(server.requests().at(0).target, "/login");
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(NetworkOption, ReachesTheEngineOfEachCommand) {
  // This server never answers, so only the timeout from the network option can end these calls
  // within a fraction of a second. The 300 ms given appear in the error as 0.3 s.
  LoopbackServer silent([](const RecordedRequest&) { return Reply::hang_forever(); });
  // A client sends a plain http request to a proxy with the whole url as its target, so the title
  // in this description shows which address was asked for.
  LoopbackServer proxy([](const RecordedRequest& r) {
    return Reply::http(200, {}, "openapi: 3.0.0\npaths: {}\ninfo: {title: " + r.target + "}\n");
  });
  TestDir dir;
  auto path = write_collection_file(dir, silent.url(""));
  const std::string limit = R"(,"network":{"timeoutMs":300})";
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"send_request", send_args("GET", silent.url("/"), limit)},
           {"run_pipeline", pipeline_args(path, "flow", "{}", limit)}}) {
    auto r = call(name, args);
    ASSERT_EQ(r.kind, CommandReply::Kind::Error) << name << ": " << r.text;
    EXPECT_EQ(r.error_kind, ErrorKind::Timeout) << name << ": " << r.text;
    EXPECT_NE(r.text.find("timed out after 0.3 s"), std::string::npos) << r.text;
  }
  // A description behind a proxy loads through it.
  auto r = call("resolve_spec", R"({"location":"http://spec.invalid/openapi.yaml","network":)"
                                R"({"proxy":"manual","proxyUrl":")" +
                                    proxy.url("") + R"("}})");
  ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  EXPECT_NE(r.text.find("http://spec.invalid/openapi.yaml"), std::string::npos);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(RunPipelineCommand, EmptyPipeline) {
  TestDir dir;
  // Nothing needs to listen at this address: with no steps to run, the pipeline succeeds and hands
  // the given variables back.
  auto path = write_collection_file(dir, "http://127.0.0.1:1");
  auto r = call("run_pipeline", pipeline_args(path, "empty", R"({"a":"1"})"));
  ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  EXPECT_EQ(r.text, R"({"steps":[],"variables":{"a":"1"}})");
}

// The step names are resolved for the whole pipeline before the first request goes out. In
// "unknown" the first step, login, is fine, and yet it must not be sent, since the second step
// names no request.
TEST(RunPipelineCommand, NothingIsSentUnlessEveryStepNamesOneRequest) {
  LoopbackServer server(api);
  TestDir dir;
  auto path = write_collection_file(dir, server.url(""));
  struct Case {
    std::string pipeline;
    ErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"unknown", ErrorKind::NotFound, "pipeline references unknown request: nope"},
      {"ambiguous", ErrorKind::InvalidRequest,
       "step 2 runs request 'twice', but the 1st and 5th requests of the collection both have "
       "that name: rename one of them"},
      // The first faulty step is the one reported.
      {"unknown first", ErrorKind::NotFound, "pipeline references unknown request: nope"},
  };
  for (const auto& c : cases) {
    auto r = call("run_pipeline", pipeline_args(path, c.pipeline));
    ASSERT_EQ(r.kind, CommandReply::Kind::Error) << c.pipeline << " -> " << r.text;
    EXPECT_EQ(r.error_kind, c.kind) << c.pipeline;
    EXPECT_EQ(r.text, c.text);
  }
  EXPECT_TRUE(server.requests().empty());
}

// Runs a pipeline of the given steps, each answered with a body of the given size.
struct BodyRun {
  // The target gives the size of the answer: for /300 the text after the slash is read as a number
  // and 300 letters come back.
  LoopbackServer server{[](const RecordedRequest& r) {
    return Reply::http(200, {}, std::string(std::stoul(r.target.substr(1)), 'b'));
  }};
  TestDir dir;
  std::string path;

  // Each size serves as the request's name, its path and the step that runs it. The sizes must
  // differ, since a step naming a request that occurs twice is refused.
  explicit BodyRun(const std::vector<std::size_t>& sizes) {
    schema::Collection c;
    c.formatVersion = 1;
    c.name = "Bodies";
    schema::Pipeline p{"sizes", {}};
    for (std::size_t size : sizes) {
      schema::Request r;
      r.name = std::to_string(size);
      r.url = server.url("/" + r.name);
      c.requests.push_back(r);
      p.steps.push_back({r.name, {}});
    }
    c.pipelines = {p};
    path = dir.write("bodies.yaml", *schema::to_yaml(c));
  }

  // Runs the pipeline as the given caller and returns the parsed reply. The caller matters when
  // bodies are kept, because they can be read back only under the name that ran the pipeline.
  // extra must be empty or begin with a comma.
  Json run(const std::string& extra, const std::string& caller = "main") {
    auto args = schema::parse_json(R"({"collectionPath":)" + json_string(path) +
                                   R"(,"pipelineName":"sizes","envVariables":{})" + extra + "}");
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto reply = promise->get_future();
    EXPECT_TRUE(test_app().dispatch(
        "run_pipeline", *args, [promise](CommandReply r) { promise->set_value(std::move(r)); },
        caller));
    auto r = reply.get();
    EXPECT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
    return *schema::parse_json(r.text);
  }
};

// {"body" (its size, or -1 when null), "bytes", "dropped"} of each step of a reply.
std::vector<std::vector<std::int64_t>> step_bodies(const Json& reply) {
  std::vector<std::vector<std::int64_t>> out;
  for (const auto& s : reply.find("steps")->as_array()) {
    const Json* body = s.find("body");
    // A null body becomes -1 so that it cannot be taken for an empty one, whose size is 0.
    out.push_back({body->is_null() ? -1 : static_cast<std::int64_t>(body->as_string().size()),
                   s.find("bodyBytes")->as_int(), s.find("bodyDropped")->as_bool() ? 1 : 0});
  }
  return out;
}

TEST(RunPipelineCommand, KeepsTheNewestBodiesWithinItsBound) {
  // The bodies total 1000 bytes against a bound of 600. Counting from the newest, 100 and 400 make
  // 500, and adding 200 would make 700, so the first two steps lose theirs. Their sizes are still
  // reported.
  BodyRun run({300, 200, 400, 100});
  // In the reply: the bodies that fit in 600 bytes, newest first.
  EXPECT_EQ(step_bodies(run.run(R"(,"keptBodyBytes":600)")),
            (std::vector<std::vector<std::int64_t>>{
                {-1, 300, 1}, {-1, 200, 1}, {400, 400, 0}, {100, 100, 0}}));
  // Kept apart for the page: the reply carries none, and each kept one is read by step.
  EXPECT_EQ(step_bodies(run.run(R"(,"keptBodyBytes":600,"keepBodies":true,"callId":"r1")")),
            (std::vector<std::vector<std::int64_t>>{
                {-1, 300, 1}, {-1, 200, 1}, {-1, 400, 0}, {-1, 100, 0}}));
  struct Case {
    std::string caller;
    std::string args;
    std::string text;  // the reply, or the error
  };
  // The index counts from 0 while the error text counts steps from 1, so index 1 is reported as
  // step 2. A dropped body, an index past the end, an unknown callId and another caller get the
  // same wording.
  const std::vector<Case> cases = {
      {"main", R"({"callId":"r1","index":3})",
       R"({"bytes":100,"body":")" + std::string(100, 'b') + "\"}"},
      {"main", R"({"callId":"r1","index":2})",
       R"({"bytes":400,"body":")" + std::string(400, 'b') + "\"}"},
      {"main", R"({"callId":"r1","index":1})", "the body of step 2 is no longer kept"},
      {"main", R"({"callId":"r1","index":4})", "the body of step 5 is no longer kept"},
      {"main", R"({"callId":"r2","index":3})", "the body of step 4 is no longer kept"},
      // Another page's runs are not its own.
      {"other", R"({"callId":"r1","index":3})", "the body of step 4 is no longer kept"},
  };
  for (const auto& c : cases) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto reply = promise->get_future();
    ASSERT_TRUE(test_app().dispatch(
        "pipeline_step_body", *schema::parse_json(c.args),
        [promise](CommandReply r) { promise->set_value(std::move(r)); }, c.caller));
    auto r = reply.get();
    EXPECT_EQ(r.text, c.text) << c.caller << " " << c.args;
    if (r.kind == CommandReply::Kind::Error) {
      EXPECT_EQ(r.error_kind, ErrorKind::NotFound);
    }
  }
  for (const char* bad : {R"({"callId":"r1","index":-1})", R"({"callId":"r1","index":1.5})",
                          R"({"callId":"r1"})", R"({"index":1})"}) {
    auto r = call("pipeline_step_body", bad);
    EXPECT_EQ(r.error_kind, ErrorKind::InvalidArgs) << bad << " -> " << r.text;
  }
  // With the steps left to the events, the reply says from which step on the bodies are still
  // kept: the events told of each body as its step ended, and older ones went since.
  struct Left {
    std::string bound;
    std::int64_t kept_from;
  };
  // With 600 bytes the last two bodies stay, so they are kept from index 2. With 50 not even the
  // newest body of 100 fits, and the result is 4, the number of steps. With 5000 all four stay and
  // it is 0.
  for (const auto& c : std::vector<Left>{{"600", 2}, {"50", 4}, {"5000", 0}}) {
    auto reply = run.run(R"(,"keptBodyBytes":)" + c.bound +
                         R"(,"keepBodies":true,"announcedSteps":true,"callId":"r0")");
    EXPECT_TRUE(reply.find("steps")->as_array().empty());
    EXPECT_EQ(reply.find("stepCount")->as_int(), 4);
    EXPECT_EQ(reply.find("keptFrom")->as_int(), c.kept_from) << c.bound;
  }
}

TEST(RunPipelineCommand, AKeptBodyGoesToAChannelAsACopy) {
  BodyRun run({50});
  run.run(R"(,"keepBodies":true,"callId":"h1")", "win");
  // The channel moves the text out of the string it is handed, so a second round with the same
  // result shows that the kept body was not given away in the first.
  for (int time = 0; time < 2; ++time) {
    std::string handed;
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto reply = promise->get_future();
    ASSERT_TRUE(test_app().dispatch(
        "pipeline_step_body", *schema::parse_json(R"({"callId":"h1","index":0})"),
        [promise](CommandReply r) { promise->set_value(std::move(r)); }, "win",
        [&handed](std::string& text) -> std::optional<std::string> {
          handed = std::move(text);
          return "app://localhost/_channel/t";
        }));
    EXPECT_EQ(reply.get().text,
              R"({"bytes":50,"body":{"channel":{"url":"app://localhost/_channel/t","bytes":50}}})");
    EXPECT_EQ(handed, std::string(50, 'b'));
  }
  // The runs a page kept are dropped with it.
  forget_pipeline_bodies("win");
  auto r = call("pipeline_step_body", R"({"callId":"h1","index":0})");
  EXPECT_EQ(r.kind, CommandReply::Kind::Error);
}

TEST(RunPipelineCommand, ErrorTexts) {
  LoopbackServer server(api);
  TestDir dir;
  auto path = write_collection_file(dir, server.url(""));
  auto broken = dir.write("broken.yaml", "formatVersion: [\n");
  auto missing = dir.file("missing.yaml");
  struct Case {
    std::string args;
    std::string text;  // exact, or a prefix when it ends with ": "
  };
  // An expected text ending in ": " is matched as a prefix because the reason after it comes from
  // the system or the YAML parser. The others are compared whole. Pipeline names keep their case,
  // so "Flow" does not find "flow".
  const std::vector<Case> cases = {
      {pipeline_args(missing, "flow"), "cannot read " + missing + ": "},
      {pipeline_args(broken, "flow"), "invalid collection: "},
      {pipeline_args(path, "Flow"), "pipeline 'Flow' not found"},
      {pipeline_args(path, "unknown"), "pipeline references unknown request: nope"},
      {pipeline_args(path, "grpc"), "not implemented: gRPC protocol not yet implemented"},
      {pipeline_args(path, "extract"),
       "extraction failed: header 'x-missing' not found for extraction 'x'"},
  };
  for (const auto& c : cases) {
    auto r = call("run_pipeline", c.args);
    ASSERT_EQ(r.kind, CommandReply::Kind::Error) << c.args << " -> " << r.text;
    if (c.text.size() >= 2 && c.text.substr(c.text.size() - 2) == ": ") {
      EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << r.text;
      // The reason must actually be there: a text that stops at the colon does not pass.
      EXPECT_GT(r.text.size(), c.text.size()) << r.text;
    } else {
      EXPECT_EQ(r.text, c.text);
    }
  }
  auto bad_args = call("run_pipeline", R"({"pipelineName":"flow","envVariables":{}})");
  EXPECT_EQ(bad_args.error_kind, ErrorKind::InvalidArgs);
  EXPECT_NE(bad_args.text.find("`collectionPath`"), std::string::npos);
}

// The events the commands send, as the window's event hub would receive them.
class EventLog {
 public:
  // Installs a sink that holds this object's address. The destructor takes the sink out again, and
  // copying is disabled because a copy would not be the object the sink writes to.
  EventLog() {
    set_test_events([this](const std::string& event, const Json& payload) {
      // Events may come from the thread that runs the pipeline while the test waits or reads, so
      // the list is used only under the lock and each new event wakes the waiters.
      std::lock_guard lock(mutex_);
      events_.push_back(event + " " + schema::to_json(payload));
      seen_.notify_all();
    });
  }
  ~EventLog() { set_test_events({}); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so events that came earlier count too. After 10
    // seconds without enough of them the result is false.
    return seen_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<std::string> events_;
};

// Reads a step's duration from the reply to complete an expected event text. This also requires
// the event and the reply to give the same duration for that step.
std::string duration_of(const Json& reply, std::size_t step) {
  return std::to_string(reply.find("steps")->as_array().at(step).find("durationMs")->as_int());
}

// The steps the logged events announced, in the order they came: {"first":N,"steps":[...]} each.
struct Announced {
  std::vector<std::size_t> firsts;  // of each event
  std::vector<Json> steps;          // of all events, in order
  std::vector<Json> call_ids;       // of each event
  bool contiguous = true;           // each event's first follows the steps before it
};

Announced announced(const std::vector<std::string>& events) {
  Announced out;
  for (const auto& e : events) {
    // A logged line is the event's name, a space and the payload. The name has no space in it, so
    // the first one is the border.
    const auto space = e.find(' ');
    EXPECT_EQ(e.substr(0, space), "pipeline://steps");
    auto payload = schema::parse_json(e.substr(space + 1));
    EXPECT_TRUE(payload.ok()) << e;
    if (!payload.ok()) continue;
    out.firsts.push_back(static_cast<std::size_t>(payload->find("first")->as_int()));
    // Compared before this event's steps are appended: after events with 1 and 100 steps, the next
    // one has to start at 101. A gap, a repeat or a swap breaks this.
    if (out.firsts.back() != out.steps.size()) out.contiguous = false;
    out.call_ids.push_back(*payload->find("callId"));
    for (const auto& step : payload->find("steps")->as_array()) out.steps.push_back(step);
  }
  return out;
}

TEST(RunPipelineCommand, AnnouncesEachStepWhileTheRunGoesOn) {
  EventLog log;
  // The second step is answered only once the first one's event is out, so events cannot be held
  // back until the run ends.
  std::atomic<bool> announced_before_next{false};
  LoopbackServer server([&](const RecordedRequest& r) {
    // Runs on the server's side and holds back the second step's answer until the first event is
    // logged, or for 10 seconds at most. If events were saved up for the end of the run, the wait
    // would fail and the flag stay false.
    if (r.target.rfind("/me/", 0) == 0) announced_before_next = log.wait_for(1);
    return api(r);
  });
  TestDir dir;
  auto path = write_collection_file(dir, server.url(""));
  // Dropping the opening brace of the built arguments lets callId go in front of their first key.
  auto r = call("run_pipeline", R"({"callId":"run-1",)" + pipeline_args(path, "flow").substr(1));
  ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  EXPECT_TRUE(announced_before_next);
  auto reply = schema::parse_json(r.text);
  ASSERT_TRUE(reply.ok());
  // The reply is still the whole result, bodies included.
  EXPECT_EQ(reply->find("steps")->as_array().at(0).find("body")->as_string(), R"({"token":"abc"})");
  auto events = log.events();
  ASSERT_EQ(events.size(), 2u);  // the second step came after the first had gone out alone
  // An event's keys are in alphabetical order, unlike those of the reply, and it gives the body's
  // size but not the body.
  EXPECT_EQ(events[0],
            R"(pipeline://steps {"callId":"run-1","first":0,"steps":[{"bodyBytes":15,)"
            R"("bodyDropped":false,"durationMs":)" +
                duration_of(*reply, 0) +
                R"(,"extracted":{"token":"abc"},"httpVersion":"1.1","requestName":"login",)"
                R"("status":200}]})");
  EXPECT_EQ(events[1], R"(pipeline://steps {"callId":"run-1","first":1,"steps":[{"bodyBytes":12,)"
                       R"("bodyDropped":false,"durationMs":)" +
                           duration_of(*reply, 1) +
                           R"(,"extracted":{"code":"200"},"httpVersion":"1.1","requestName":"me",)"
                           R"("status":200}]})");
}

TEST(RunPipelineCommand, AManyStepRunAnnouncesEveryStepOnceInOrderBeforeItsReply) {
  LoopbackServer server(api);
  TestDir dir;
  constexpr std::size_t kSteps = 400;
  std::string yaml =
      "formatVersion: 1\nname: Many\nrequests:\n  - name: me\n    method: GET\n    url: \"" +
      server.url("/me") + "\"\npipelines:\n  - name: many\n    steps:\n";
  // The steps all run the one request "me". Repeating a request in the steps is allowed; only a
  // name shared by two requests of the collection is ambiguous.
  for (std::size_t i = 0; i < kSteps; ++i) yaml += "      - request: me\n";
  auto path = dir.write("many.yaml", yaml);
  struct Case {
    std::string rest;
    bool steps_in_reply;
  };
  // The steps leave the reply only when announcedSteps and keepBodies are both true. With either
  // one missing or false they stay in it, and stepCount is then absent.
  const std::vector<Case> cases = {
      {"", true},
      {R"(,"announcedSteps":true,"keepBodies":true)", false},
      {R"(,"announcedSteps":false,"keepBodies":true)", true},
      // The bodies come with the steps unless kept apart: the steps stay in the reply.
      {R"(,"announcedSteps":true)", true},
  };
  for (const auto& c : cases) {
    // A new log for each case, so the events of one run are not counted in the next.
    EventLog log;
    auto r = call("run_pipeline",
                  R"({"callId":"many",)" + pipeline_args(path, "many", "{}", c.rest).substr(1));
    ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
    // Nothing is announced after the reply: the page reads the events first.
    auto a = announced(log.events());
    ASSERT_EQ(a.steps.size(), kSteps) << c.rest;
    EXPECT_TRUE(a.contiguous);
    for (const auto& id : a.call_ids) EXPECT_EQ(id.as_string(), "many");
    for (const auto& step : a.steps) EXPECT_EQ(step.find("requestName")->as_string(), "me");
    auto reply = schema::parse_json(r.text);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->find("steps")->as_array().size(), c.steps_in_reply ? kSteps : 0u) << c.rest;
    if (!c.steps_in_reply)
      EXPECT_EQ(reply->find("stepCount")->as_int(), static_cast<std::int64_t>(kSteps));
    else
      EXPECT_EQ(reply->find("stepCount"), nullptr);
  }
}

TEST(RunPipelineCommand, AFailedRunAnnouncesOnlyTheStepsBeforeTheFailure) {
  LoopbackServer server(api);
  TestDir dir;
  auto path = write_collection_file(dir, server.url(""));
  struct Case {
    std::string pipeline;
    std::vector<std::string> requests;  // of the announced steps, in order
  };
  const std::vector<Case> cases = {
      {"late failure", {"login"}},  // the second step's extraction fails
      {"unknown", {}},              // the second step names no request, so nothing was sent
      {"extract", {}},              // the first step's extraction fails
  };
  for (const auto& c : cases) {
    EventLog log;
    // Without a callId the events still come, naming no call.
    auto r = call("run_pipeline", pipeline_args(path, c.pipeline));
    ASSERT_EQ(r.kind, CommandReply::Kind::Error) << r.text;
    auto a = announced(log.events());
    ASSERT_EQ(a.steps.size(), c.requests.size()) << c.pipeline;
    // The key is still present in the payload, with null as its value, so a page can read it
    // without checking for it first.
    for (const auto& id : a.call_ids) EXPECT_TRUE(id.is_null());
    EXPECT_TRUE(a.contiguous);
    for (std::size_t i = 0; i < a.steps.size(); ++i)
      EXPECT_EQ(a.steps[i].find("requestName")->as_string(), c.requests[i]);
  }
}

// What an announcer sent: the first index and the number of steps of each event.
class Batches {
 public:
  // The returned function holds this object's address, so the object must be declared before the
  // announcer that uses it and so outlive it.
  StepAnnouncer::Emit sink() {
    return [this](const Json& payload) {
      std::lock_guard lock(mutex_);
      sent_.emplace_back(payload.find("first")->as_int(), payload.find("steps")->as_array().size());
      seen_.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, std::chrono::seconds(10), [&] { return sent_.size() >= count; });
  }
  std::vector<std::pair<std::int64_t, std::size_t>> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<std::pair<std::int64_t, std::size_t>> sent_;
};

TEST(StepAnnouncer, GathersQuickStepsIntoBoundedBatches) {
  Batches batches;
  {
    // An interval no test outlasts: only the first step, a full batch and the end send.
    StepAnnouncer announcer("c", batches.sink(), std::chrono::hours(1), 100);
    // The steps 0 to 249 give four events: step 0 alone at once, steps 1 to 100 and 101 to 200 as
    // full batches of 100, and the remaining 49 from step 201 when finish() is called.
    for (std::size_t i = 0; i < 250; ++i) announcer.add(i, Json::object({}));
    announcer.finish();
    announcer.add(250, Json::object({}));  // after the end: dropped
  }
  using Sent = std::vector<std::pair<std::int64_t, std::size_t>>;
  EXPECT_EQ(batches.sent(), (Sent{{0, 1}, {1, 100}, {101, 100}, {201, 49}}));
}

TEST(StepAnnouncer, AStepIsNotHeldWhileTheNextOneTakesLong) {
  Batches batches;
  // The batch limit of 1000 is far out of reach, so a second event can come only from the 20 ms
  // interval.
  StepAnnouncer announcer(std::nullopt, batches.sink(), std::chrono::milliseconds(20), 1000);
  announcer.add(0, Json::object({}));
  ASSERT_EQ(batches.sent().size(), 1u);  // the first step goes out at once
  announcer.add(1, Json::object({}));
  // No further step and no finish: the interval alone sends it.
  ASSERT_TRUE(batches.wait_for(2));
  using Sent = std::vector<std::pair<std::int64_t, std::size_t>>;
  EXPECT_EQ(batches.sent(), (Sent{{0, 1}, {1, 1}}));
}

TEST(AsyncRuntime, HungSendsBlockNothingElse) {
  LoopbackServer hung([](const RecordedRequest&) { return Reply::hang_forever(); });
  LoopbackServer live(echo);
  TestDir dir;
  constexpr int kHung = 50;
  // The counter and the promise are shared with the callbacks, which may still run after a failed
  // assertion has ended the test early.
  auto finished = std::make_shared<std::atomic<int>>(0);
  auto all_done = std::make_shared<std::promise<void>>();
  for (int i = 0; i < kHung; ++i) {
    auto args = schema::parse_json(send_args("GET", hung.url("/hang/" + std::to_string(i))));
    ASSERT_TRUE(test_app().dispatch("send_request", *args, [finished, all_done](CommandReply) {
      // The atomic increment gives each callback a different number, so exactly one of them
      // reaches 50 and sets the promise, which may be set only once.
      if (++*finished == kHung) all_done->set_value();
    }));
  }
  // Every hung send has reached the server and is waiting there.
  for (int i = 0; i < 200 && hung.requests().size() < kHung; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(hung.requests().size(), static_cast<std::size_t>(kHung));
  EXPECT_EQ(hung.connection_count(), static_cast<std::size_t>(kHung));  // no shared connections

  // Other commands, synchronous and asynchronous, still answer.
  auto list = call("list_collections", R"({"dir":)" + json_string(dir.path()) + "}");
  EXPECT_EQ(list.kind, CommandReply::Kind::Ok);
  auto sent = call("send_request", send_args("GET", live.url("/live")));
  EXPECT_EQ(sent.kind, CommandReply::Kind::Ok) << sent.text;
  // No hung send may have ended by now; otherwise the two calls above would not have run beside 50
  // waiting ones.
  EXPECT_EQ(finished->load(), 0);

  hung.stop();  // the peer goes away: each pending send now ends with its error
  all_done->get_future().wait();
  EXPECT_EQ(finished->load(), kHung);
}

// A streamed send's head carries the cookies the response set (its reply comes before the body
// ends), and a send with a callId tells the pages of its progress under that id.
TEST(SendRequest, AStreamsHeadCarriesItsCookiesAndItsProgressIsTold) {
  // 1 << 20 is 1048576 bytes, the same number the progress events must give as receiveTotal.
  const std::string body(1 << 20, 'x');
  LoopbackServer server([&](const RecordedRequest&) {
    return Reply::http(200, {{"Content-Type", "text/plain"}, {"Set-Cookie", "session=abc; Path=/"}},
                       body);
  });
  EventLog log;
  StreamedSend send(
      send_args("GET", server.url("/c"), R"(,"stream":true,"cookieJar":"","callId":"p1")"));
  ASSERT_TRUE(send.started);
  CommandReply r = send.head();
  ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  auto reply = schema::parse_json(r.text);
  ASSERT_TRUE(reply.ok()) << r.text;
  const Json* jar = reply->find("cookieJar");
  ASSERT_NE(jar, nullptr) << r.text;
  EXPECT_NE(jar->as_string().find("session\tabc"), std::string::npos) << jar->as_string();
  // The channel's end is awaited before the size is compared, since the head is answered while the
  // body may still be on its way.
  ASSERT_EQ(send.closed().wait_for(StreamedSend::kBound), std::future_status::ready);
  EXPECT_EQ(send.written().size(), body.size());

  ASSERT_TRUE(log.wait_for(1));
  // A GET sends no body; the download's total comes from Content-Length once the head is in.
  for (const std::string& event : log.events()) {
    EXPECT_EQ(event.rfind(R"(request://progress {"callId":"p1","elapsedMs":)", 0), 0) << event;
    EXPECT_TRUE(event.find(R"("receiveTotal":null,"received":0,)") != std::string::npos ||
                event.find(R"("receiveTotal":1048576,)") != std::string::npos)
        << event;
    EXPECT_NE(event.find(R"("sendTotal":null,"sent":0})"), std::string::npos) << event;
  }
}

}  // namespace
}  // namespace corvane::desktop::commands
