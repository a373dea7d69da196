/*
 * Checks what auth providers put on the wire by sending real requests to a loopback server and
 * reading back what arrived. A request carries only a provider name; the engine finds the provider
 * among those given to set_auth_providers, fills its placeholders from the environment and signs.
 * Fixed schemes are compared with literal values. Digest and SigV4 signatures change from run to
 * run, so a Python script recomputes them from the captured request. Providers that cannot sign
 * must end in an exact error message with nothing sent.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "corvane/engine/engine.hpp"
#include "support/loopback_server.hpp"

namespace corvane::engine {
namespace {

using schema::ApiKeyLocation;
using schema::AuthProvider;
using schema::AuthProviderKind;
using schema::AuthRef;
using schema::Environment;
using schema::HttpMethod;
using schema::Request;
using testing::LoopbackServer;
using testing::lower_copy;
using testing::RecordedRequest;
using testing::Reply;

Reply ok(const RecordedRequest&) { return Reply::http(200, {}, "ok"); }

// No signing happens here: the request just names its provider, which must be registered on the
// engine before the send.
Request signed_request(const std::string& url, const std::string& provider) {
  Request r;
  r.name = "t";
  r.method = HttpMethod::GET;
  r.url = url;
  r.auth = AuthRef{provider};
  return r;
}

// Builds a provider named p, the name the tests' requests refer to. Each key is looked up in the
// schema's field table and its value stored through that entry's member pointer. A key that
// matches no text field is skipped without notice, so a misspelt key shows up as an unset field.
AuthProvider provider(AuthProviderKind kind, std::vector<std::pair<std::string, std::string>> set) {
  AuthProvider p{"p", kind};
  for (const auto& [key, value] : set) {
    for (const auto& field : schema::kAuthProviderFields) {
      if (field.key == key && field.text != nullptr) p.*field.text = value;
    }
  }
  return p;
}

// The name must be given in lower case, because only the received side is lowered. The first
// matching line wins, and an absent header gives the same empty string as an empty one.
std::string header_value(const RecordedRequest& r, std::string_view name) {
  for (const auto& line : r.header_lines()) {
    auto colon = line.find(':');
    if (lower_copy(line.substr(0, colon)) != name) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
  return {};
}

// Runs the independent check of auth_check.py on the raw request and returns what it printed.
std::string python_check(const std::string& mode, const RecordedRequest& r,
                         const std::vector<std::string>& args) {
  const auto dir = std::filesystem::path(::testing::TempDir());
  const auto file = dir / ("auth_request_" + mode);
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the script starts. Binary mode keeps line ends and body as they were received.
  std::ofstream(file, std::ios::binary) << r.raw;
  const auto script = std::filesystem::path(CORVANE_ENGINE_TEST_SUPPORT) / "auth_check.py";
  std::string command =
      "timeout 30 python3 '" + script.string() + "' " + mode + " '" + file.string() + "'";
  // Single quotes make the shell pass each argument literally, so an argument must not contain a
  // single quote itself.
  for (const auto& a : args) command += " '" + a + "'";
  // The deleter is pclose, so the pipe is closed and the child reaped on each way out of the
  // function.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "cannot run python3";
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A null header means the case expects no auth header, and the loop then checks the target alone.
struct DirectCase {
  const char* what;
  AuthProvider provider;
  schema::TextMap headers;  // the request's own
  const char* header;       // expected on the wire, lower case
  const char* value;
  const char* target;
};

TEST(AuthWire, HeaderAndQueryProvidersFillPlaceholdersThenSign) {
  AuthProvider query_key =
      provider(AuthProviderKind::apiKey, {{"key", "api_key"}, {"value", "{{k}}"}});
  // Set by hand because provider() writes text fields only.
  query_key.in = ApiKeyLocation::query;
  // In the first case {{user}} becomes alice, so the encoded text is alice:p:w é with é as two
  // UTF-8 bytes; a colon inside the password is kept. A missing password still leaves the colon,
  // as in "a:". The query key goes ahead of the request's own q=1.
  const std::vector<DirectCase> cases = {
      {"basic",
       provider(AuthProviderKind::basic, {{"username", "{{user}}"}, {"password", "p:w é"}}),
       {},
       "authorization",
       "Basic YWxpY2U6cDp3IMOp",
       "/x?q=1"},
      {"basic without password",
       provider(AuthProviderKind::basic, {{"username", "a"}}),
       {},
       "authorization",
       "Basic YTo=",
       "/x?q=1"},
      {"bearer replaces the request's own header in any case",
       provider(AuthProviderKind::bearer, {{"token", "t-{{k}}"}}),
       {{"AUTHORIZATION", "old"}},
       "authorization",
       "Bearer t-s3cret",
       "/x?q=1"},
      {"api key in a header",
       provider(AuthProviderKind::apiKey, {{"key", "X-Api-Key"}, {"value", "{{k}}"}}),
       {{"x-api-key", "old"}},
       "x-api-key",
       "s3cret",
       "/x?q=1"},
      {"api key in the query", query_key, {}, nullptr, nullptr, "/x?api_key=s3cret&q=1"},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps the request list down to that case's single request.
    LoopbackServer server(ok);
    Engine engine;
    engine.set_auth_providers({c.provider});
    Request r = signed_request(server.url("/x"), "p");
    r.query = {{"q", "1"}};
    r.headers = c.headers;
    auto sent = engine.send(r, Environment{"e", {{"user", "alice"}, {"k", "s3cret"}}});
    ASSERT_TRUE(sent.ok()) << c.what << ": " << sent.error().text();
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u) << c.what;
    EXPECT_EQ(seen[0].target, c.target) << c.what;
    if (c.header != nullptr) {
      EXPECT_EQ(header_value(seen[0], c.header), c.value) << c.what;
      // header_value stops at the first match, so the lines are counted as well: a replaced header
      // must not also be sent in its old form.
      std::size_t lines = 0;
      for (const auto& line : seen[0].header_lines())
        lines += lower_copy(line).starts_with(std::string(c.header) + ":") ? 1 : 0;
      EXPECT_EQ(lines, 1u) << c.what << "\n" << seen[0].head;
    }
  }
}

TEST(AuthWire, ProvidersThatCannotSignSendNothing) {
  // The first provider is called other while the request asks for p. An unset field and an empty
  // one give different messages, "has no" and "has an empty". The SigV4 case also lacks a region
  // and a service, but only secretKey is reported.
  const std::vector<std::pair<AuthProvider, std::string>> cases = {
      {AuthProvider{"other", AuthProviderKind::bearer},
       "auth failed: the request names the auth provider 'p', which the collection does not have"},
      {AuthProvider{"p", AuthProviderKind::script},
       "auth failed: provider 'p' (script) cannot be applied: Corvane does not support this kind "
       "of provider yet, so the request was not sent"},
      {AuthProvider{"p", AuthProviderKind::integration},
       "auth failed: provider 'p' (integration) cannot be applied: Corvane does not support this "
       "kind of provider yet, so the request was not sent"},
      {provider(AuthProviderKind::bearer, {}), "auth failed: provider 'p' (bearer) has no `token`"},
      {provider(AuthProviderKind::bearer, {{"token", "{{missing}}"}}),
       "auth failed: provider 'p' (bearer) uses {{missing}} in `token`, which the environment does "
       "not set"},
      {provider(AuthProviderKind::awsSigV4, {{"accessKey", "a"}}),
       "auth failed: provider 'p' (awsSigV4) has no `secretKey`"},
      {provider(AuthProviderKind::apiKey, {{"key", ""}, {"value", "v"}}),
       "auth failed: provider 'p' (apiKey) has an empty `key`"},
  };
  // One server serves all the cases, so the check after the loop catches a request sent by any of
  // them.
  LoopbackServer server(ok);
  for (const auto& [p, message] : cases) {
    Engine engine;
    engine.set_auth_providers({p});
    auto sent = engine.send(signed_request(server.url("/"), "p"), Environment{});
    ASSERT_FALSE(sent.ok()) << message;
    EXPECT_EQ(sent.error().text(), message);
    EXPECT_EQ(sent.error().error_kind(), schema::ErrorKind::InvalidRequest);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(AuthWire, DigestAnswersTheServersChallenge) {
  // Refuses with a challenge until a request carries a Digest header, which the client can build
  // only once it has the nonce.
  LoopbackServer server([](const RecordedRequest& r) {
    if (header_value(r, "authorization").starts_with("Digest ")) return Reply::http(200, {}, "in");
    return Reply::http(401, {{"WWW-Authenticate",
                              "Digest realm=\"corvane\", nonce=\"n0nce\", qop=\"auth\", "
                              "algorithm=MD5"}});
  });
  Engine engine;
  engine.set_auth_providers(
      {provider(AuthProviderKind::digest, {{"username", "{{user}}"}, {"password", "pa:ss"}})});
  Request r = signed_request(server.url("/private?x=1"), "p");
  r.method = HttpMethod::POST;
  r.body = schema::Body{"text/plain", "hello"};
  auto sent = engine.send(r, Environment{"e", {{"user", "alice"}}});
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  EXPECT_EQ(sent->status, 200);
  auto seen = server.requests();
  // The first request draws the challenge and the second answers it, both within one send.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(header_value(seen[0], "authorization").empty());
  const std::string auth = header_value(seen[1], "authorization");
  EXPECT_NE(auth.find("username=\"alice\""), std::string::npos) << auth;
  // The body has to be sent with the answer too, or the server would accept an empty POST.
  EXPECT_EQ(seen[1].body, "hello");
  // The response depends on a nonce the client picks, so it is recomputed from the captured
  // request.
  const std::string expected = python_check("digest", seen[1], {"alice", "pa:ss"});
  EXPECT_NE(auth.find("response=\"" + expected + "\""), std::string::npos)
      << auth << "\nexpected " << expected;
}

TEST(AuthWire, SigV4MatchesAnIndependentSignature) {
  LoopbackServer server(ok);
  for (HttpMethod method : {HttpMethod::GET, HttpMethod::POST}) {
    Engine engine;
    engine.set_auth_providers({provider(AuthProviderKind::awsSigV4, {{"accessKey", "AKIDEXAMPLE"},
                                                                     {"secretKey", "{{secret}}"},
                                                                     {"region", "eu-west-1"},
                                                                     {"service", "execute-api"}})});
    Request r = signed_request(server.url("/stage/items"), "p");
    r.method = method;
    // Given out of order on purpose: SigV4 signs the query sorted by name, so a signer that kept b
    // before a would not match.
    r.query = {{"b", "2"}, {"a", "1"}};
    r.headers = {{"X-Custom", "v"}, {"Authorization", "dropped"}};
    if (method == HttpMethod::POST) r.body = schema::Body{"application/json", "{\"n\":1}"};
    auto sent = engine.send(r, Environment{"e", {{"secret", "wJiejBTlvKCXP/J8GAMUQ"}}});
    ASSERT_TRUE(sent.ok()) << sent.error().text();
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    const std::string auth = header_value(request, "authorization");
    EXPECT_TRUE(auth.starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/")) << auth;
    // The credential scope begins with the date, which varies, so only the part after it is
    // pinned.
    EXPECT_NE(auth.find("/eu-west-1/execute-api/aws4_request"), std::string::npos) << auth;
    const std::string expected = python_check("sigv4", request, {"wJiejBTlvKCXP/J8GAMUQ"});
    // A hex SHA-256 signature has 64 characters. Anything else means the script failed, and the
    // wrong-secret check below would then prove nothing.
    ASSERT_EQ(expected.size(), 64u) << expected;
    EXPECT_TRUE(auth.ends_with("Signature=" + expected)) << auth << "\nexpected " << expected;
    // A wrong secret gives another signature, so the comparison can fail.
    EXPECT_FALSE(auth.ends_with("Signature=" + python_check("sigv4", request, {"wrong"})));
  }
}

}  // namespace
}  // namespace corvane::engine
