/*
 * Drives every OAuth grant used here from a request to its answer, with an authorization server
 * that also plays the protected API. A test sets the server's behaviour with configure, gives an
 * Engine a provider and an OAuthSession, and sends a request whose auth names that provider. The
 * session carries the token store, a scope for it, and the hooks that stand in for the user's
 * browser and screen. Results are checked twice: in the response or error of the send, and in the
 * counters the server kept.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corvane/engine/engine.hpp"
#include "corvane/schema/json.hpp"
#include "support/oauth_server.hpp"

// Each grant against a real authorization server (tests/oauth/authorization_server.py), through the
// engine's sends, as a request naming an oauth2 provider goes out.

namespace corvane::engine {
namespace {

using schema::AuthProvider;
using schema::AuthProviderKind;
using schema::Json;
using schema::OAuthGrant;
using testing::AuthorizationServer;

// The provider name `login` must match the AuthRef in api_request, or the request would not reach
// this provider.
AuthProvider oauth_provider(const AuthorizationServer& server, OAuthGrant grant,
                            const std::string& client = "app") {
  AuthProvider p{"login", AuthProviderKind::oauth2};
  p.grant = grant;
  p.tokenUrl = server.url("/token");
  p.authUrl = server.url(grant == OAuthGrant::deviceCode ? "/device" : "/authorize");
  p.clientId = client;
  // Only `app` has a secret, written as a variable that kEnv resolves to `s3cret`. Any other
  // client, such as `public-app`, goes out without one.
  if (client == "app") p.clientSecret = "{{secret}}";
  p.scope = "read write";
  return p;
}

const schema::Environment kEnv{"e", {{"secret", "s3cret"}}};

schema::Request api_request(const std::string& url) {
  schema::Request r;
  r.name = "api";
  r.url = url;
  r.auth = schema::AuthRef{"login"};
  return r;
}

// Whether anything still listens on the port of the authorization address's redirect_uri.
bool redirect_port_listens(const std::string& address) {
  // The address is percent-encoded inside the query, so the colon before the port appears as
  // `%3A`.
  const auto at = address.find("127.0.0.1%3A");
  EXPECT_NE(at, std::string::npos) << address;
  if (at == std::string::npos) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The searched text is 12 characters long, so `at + 12` is the first digit of the port. stoi
  // stops at the first character that is not a digit, which leaves the rest of the query out.
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(at + 12))));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A connection is accepted by the system as soon as a socket listens, so this tells an open
  // listener from a closed one without sending any data.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

// A browser: follows the authorization address and its redirect back to the loopback listener,
// on a thread of its own since the flow waits for the redirect after opening it.
struct Browser {
  // Holds the futures of the visits so that they outlive open(). A future from std::async blocks
  // in its destructor, so dropping it at once would make open() wait for a redirect that the
  // calling flow is not yet reading.
  std::vector<std::future<void>> visits;
  std::vector<std::string> addresses;
  // Changes the address before it is visited; null visits it as given. The list of addresses keeps
  // the unchanged one.
  std::string (*tamper)(std::string) = nullptr;

  void open(const std::string& address) {
    addresses.push_back(address);
    std::string target = tamper != nullptr ? tamper(address) : address;
    // The target is captured by copy because the visit runs on after open() has returned and its
    // locals are gone.
    visits.push_back(std::async(std::launch::async, [target] {
      HttpClient client;
      schema::Request r;
      r.name = "browser";
      r.method = schema::HttpMethod::GET;
      r.url = target;
      (void)client.send(r);
    }));
  }
  // Waits for visits still running, so that no thread outlives the test that started it.
  ~Browser() {
    for (auto& v : visits) v.wait();
  }
};

class OAuthTest : public ::testing::Test {
 protected:
  // A server that did not start ends the test here, with its own reason, before the body runs.
  void SetUp() override { ASSERT_TRUE(server.ready()) << server.why(); }

  // Builds a new Engine for each call, so what one send leaves for the next can only come through
  // `store`. Tests use this to tell a kept or refreshed token from a new sign-in.
  SendResult send(const AuthProvider& provider, const std::string& path = "/api") {
    Engine engine;
    engine.set_auth_providers({provider});
    // The scope text is the same for each call, which lets a later send find the token an earlier
    // one stored.
    OAuthSession session{&store, "workspace\ncollection.yaml", {}};
    // Bounds the wait for the user, so that a flow that never gets its answer fails the test
    // instead of hanging it.
    session.hooks.wait_seconds = 20;
    session.hooks.open_browser = [this](const std::string&, const std::string& address) {
      browser.open(address);
    };
    // Records the prompt, then approves it by visiting the complete address. With approve_device
    // false nobody answers and the code runs out.
    session.hooks.show_device_code = [this](const DevicePrompt& prompt) {
      prompts.push_back(prompt);
      if (approve_device) browser.open(prompt.verification_uri_complete);
    };
    engine.set_oauth(session);
    return engine.send(api_request(server.url(path)), kEnv);
  }

  // Members are destroyed in reverse order, so `browser` waits for its visits while `server` is
  // still there to answer them. Keep `browser` declared after `server`.
  AuthorizationServer server;
  MemoryTokenStore store;
  Browser browser;
  std::vector<DevicePrompt> prompts;
  bool approve_device = true;
};

TEST_F(OAuthTest, ClientCredentialsSignInWithBasicOrInTheBodyWhenBasicIsRefused) {
  struct Case {
    bool basic_refused;
    std::vector<std::string> client_auth;
  };
  // Each case has its own server and its own store, so the counters start at zero and no token
  // from the other case saves a request.
  for (const Case& c : {Case{false, {"basic"}}, Case{true, {"basic-refused", "body"}}}) {
    AuthorizationServer fresh;
    ASSERT_TRUE(fresh.ready());
    fresh.configure(c.basic_refused ? R"({"basic_refused": true})" : "{}");
    MemoryTokenStore own;
    Engine engine;
    engine.set_auth_providers({oauth_provider(fresh, OAuthGrant::clientCredentials)});
    engine.set_oauth({&own, "scope", {}});
    schema::Request r = api_request(fresh.url("/api"));
    auto sent = engine.send(r, kEnv);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(sent->status, 200);
    EXPECT_EQ(sent->body, R"({"ok": true, "client": "app"})");
    std::vector<std::string> seen;
    const Json stats = fresh.stats();
    // The server's list is in order of arrival, so the comparison also proves that Basic was tried
    // before the body.
    for (const auto& a : stats.find("client_auth")->as_array()) seen.push_back(a.as_string());
    EXPECT_EQ(seen, c.client_auth);
    // The token is kept: a second send asks for none.
    ASSERT_TRUE(engine.send(r, kEnv));
    // The refused attempt counts too: one request with Basic accepted, two when the body has to
    // follow. A second send that asked again would raise either number.
    EXPECT_EQ(fresh.grants("client_credentials"), c.basic_refused ? 2 : 1);
  }
}

TEST_F(OAuthTest, AuthorizationCodeWithPkceSignsInThroughTheLoopbackRedirect) {
  auto sent = send(oauth_provider(server, OAuthGrant::authorizationCode));
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(sent->status, 200);
  // One address means one sign-in; the ASSERT also guards the index on the next line.
  ASSERT_EQ(browser.addresses.size(), 1u);
  const std::string& address = browser.addresses[0];
  EXPECT_NE(address.find("code_challenge_method=S256"), std::string::npos) << address;
  EXPECT_NE(address.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << address;
  // The listener was for that flow only: its port takes no connection afterwards.
  EXPECT_FALSE(redirect_port_listens(address));
  // The refresh token came along, so an expired access token is renewed without the browser.
  server.call(schema::HttpMethod::POST, "/admin/revoke");
  // This send has a new Engine, so the refresh token it uses was read from the store. The address
  // count staying at 1 and one refresh_token grant show that the browser was not needed.
  auto again = send(oauth_provider(server, OAuthGrant::authorizationCode));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(browser.addresses.size(), 1u);
  EXPECT_EQ(server.grants("refresh_token"), 1);
}

TEST_F(OAuthTest, AuthorizationCodeRefusesAWrongStateOrATamperedChallenge) {
  struct Case {
    const char* settings;
    std::string (*tamper)(std::string);
    const char* error;
  };
  const Case cases[] = {
      {R"({"wrong_state": true})", nullptr, "wrong `state`"},
      {"{}",
       [](std::string address) {
         // Another verifier's challenge: the code then cannot be redeemed with ours.
         auto at = address.find("code_challenge=") + 15;
         // An S256 challenge is a 32-byte hash in unpadded base64url, which is 43 characters.
         // Replacing exactly that many leaves the parameters after it as they were.
         return address.replace(at, 43, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
       },
       "PKCE verification failed"},
  };
  for (const Case& c : cases) {
    server.configure(c.settings);
    browser.tamper = c.tamper;
    // With a client that has no secret, the redemption of the code rests on PKCE and not on client
    // authentication.
    auto sent = send(oauth_provider(server, OAuthGrant::authorizationCode, "public-app"));
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().text().find("provider 'login' (oauth2)"), std::string::npos);
    EXPECT_NE(sent.error().text().find(c.error), std::string::npos) << sent.error().text();
    // Puts the switch back, so that the next case fails for its own reason and not for a wrong
    // state.
    server.configure(R"({"wrong_state": false})");
  }
  // The API was not called at all, neither with a token nor without: a failed sign-in stops the
  // request before it leaves.
  EXPECT_EQ(server.count("api_ok") + server.count("api_refused"), 0);
}

// The redirect listener lives only while the flow waits: a cancel or the time limit ends both, and
// the port is closed afterwards.
TEST_F(OAuthTest, AnAuthorizationCodeFlowNobodyAnswersEndsOnCancelOrInTime) {
  for (const bool cancel : {true, false}) {
    Engine engine;
    engine.set_auth_providers({oauth_provider(server, OAuthGrant::authorizationCode)});
    // The engine gets the token before the send, and the hook cancels it from inside the flow,
    // once the listener is open.
    CancelToken token;
    engine.set_cancel(token);
    std::string address;
    OAuthSession session{&store, "scope", {}};
    session.hooks.wait_seconds = 1;
    // The hook only notes the address and visits nothing, so no redirect can arrive. The flow then
    // ends by the cancel or after the one second set above.
    session.hooks.open_browser = [&](const std::string&, const std::string& opened) {
      address = opened;
      if (cancel) token.cancel();
    };
    engine.set_oauth(session);
    auto sent = engine.send(api_request(server.url("/api")), kEnv);
    ASSERT_FALSE(sent);
    if (cancel) {
      EXPECT_EQ(sent.error().error_kind(), schema::ErrorKind::Cancelled);
    } else {
      EXPECT_NE(sent.error().text().find("no redirect came back from the browser in time"),
                std::string::npos)
          << sent.error().text();
    }
    // Both ways out must close the listener; the port is read from the address the hook was given.
    EXPECT_FALSE(redirect_port_listens(address));
  }
  EXPECT_EQ(server.count("api_ok") + server.count("api_refused"), 0);
}

TEST_F(OAuthTest, RefreshTokenGrantRenewsBeforeExpiryWithTheRotatedToken) {
  // Ten seconds is short enough for each new token to count as due for renewal on the very next
  // send.
  server.configure(R"({"expires_in": 10})");
  auto minted =
      server.call(schema::HttpMethod::POST, "/admin/refresh_token", R"({"client_id": "app"})");
  AuthProvider p = oauth_provider(server, OAuthGrant::refreshToken);
  // Only the first of the three sends can use this token. The provider still holds it afterwards,
  // so the later sends have to prefer the rotated one from the store.
  p.token = minted.find("refresh_token")->as_string();
  for (int i = 0; i < 3; ++i) {
    auto sent = send(p);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(sent->status, 200);
  }
  // Each token was within the renewal margin, so each send renewed it; the server takes each
  // refresh token once, so the later ones used the rotated token.
  EXPECT_EQ(server.grants("refresh_token"), 3);
  EXPECT_EQ(server.count("api_refused"), 0);
}

TEST_F(OAuthTest, A401RenewsTheTokenOnceAndSendsOnceMore) {
  // A null expires_in leaves the client no time to renew by, so only a 401 can tell it that the
  // token has ended.
  server.configure(R"({"expires_in": null})");
  AuthProvider p = oauth_provider(server, OAuthGrant::clientCredentials);
  ASSERT_EQ(send(p)->status, 200);
  ASSERT_EQ(send(p)->status, 200);
  // Without expires_in the token is used until the server refuses it.
  EXPECT_EQ(server.grants("client_credentials"), 1);
  server.call(schema::HttpMethod::POST, "/admin/revoke");
  auto renewed = send(p);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->status, 200);
  EXPECT_EQ(server.grants("client_credentials"), 2);
  // The one refusal is the send with the revoked token. Its repeat carried the new token and was
  // accepted, so the caller saw only the 200.
  EXPECT_EQ(server.count("api_refused"), 1);
  // A server that refuses every token: one renewal, one more send, then its 401 is the answer.
  server.configure(R"({"api_refuses": true})");
  // The refusal is a response and not an error: the send succeeds and carries status 401.
  auto refused = send(p);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(server.grants("client_credentials"), 3);
  // The refusals go from 1 to 3, for the first try and the single repeat, and the grants from 2 to
  // 3. A loop that kept renewing would push both higher.
  EXPECT_EQ(server.count("api_refused"), 3);
}

TEST_F(OAuthTest, DeviceCodePollsAsTheServerAsks) {
  struct Case {
    const char* settings;
    bool approve;
    const char* error;  // null: signed in
  };
  // The cases cover a poll that is answered with pending first, one that is told to slow down, and
  // a code that runs out after two seconds with nobody approving.
  const Case cases[] = {
      {R"({"device_approve_after": 1})", true, nullptr},
      {R"({"device_approve_after": 0, "device_slow_down": 1})", true, nullptr},
      {R"({"device_expires_in": 2})", false, "device code expired"},
  };
  for (const Case& c : cases) {
    AuthorizationServer fresh;
    ASSERT_TRUE(fresh.ready());
    fresh.configure(c.settings);
    approve_device = c.approve;
    prompts.clear();
    Engine engine;
    engine.set_auth_providers({oauth_provider(fresh, OAuthGrant::deviceCode, "public-app")});
    // The settings text doubles as the scope, which differs from case to case. All cases share one
    // store, and a token found there would skip the device flow.
    OAuthSession session{&store, c.settings, {}};
    session.hooks.show_device_code = [this](const DevicePrompt& prompt) {
      prompts.push_back(prompt);
      if (approve_device) browser.open(prompt.verification_uri_complete);
    };
    engine.set_oauth(session);
    schema::Request r = api_request(fresh.url("/api"));
    auto sent = engine.send(r, kEnv);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].verification_uri, fresh.url("/activate"));
    EXPECT_EQ(prompts[0].user_code.size(), 9u);
    // The server counts polls that come sooner than it allowed, so zero shows that its interval
    // and its slow-down answer were both obeyed.
    EXPECT_EQ(fresh.count("too_fast_polls"), 0);
    if (c.error == nullptr) {
      ASSERT_TRUE(sent) << sent.error().text();
      EXPECT_EQ(sent->status, 200);
    } else {
      ASSERT_FALSE(sent);
      EXPECT_NE(sent.error().text().find(c.error), std::string::npos) << sent.error().text();
      // Without a token the request is not sent, so the API has nothing to refuse.
      EXPECT_EQ(fresh.count("api_refused"), 0);
    }
  }
}

TEST_F(OAuthTest, ATokenEndpointThatGivesNoTokenFailsTheSendNamingTheProvider) {
  struct Case {
    const char* fault;
    const char* error;
  };
  const Case cases[] = {
      {"500", "answered HTTP 500 (text/plain): internal error"},
      {"html", "answered text/html that is not JSON"},
      {"malformed", "answered application/json that is not JSON"},
  };
  for (const Case& c : cases) {
    // Joins the fault name into a small JSON object, for example `{"token_fault": "500"}`.
    server.configure(std::string(R"({"token_fault": ")") + c.fault + "\"}");
    auto sent = send(oauth_provider(server, OAuthGrant::clientCredentials));
    ASSERT_FALSE(sent) << c.fault;
    // The failure is reported as an invalid request, and the text names both the provider and what
    // the token endpoint answered.
    EXPECT_EQ(sent.error().error_kind(), schema::ErrorKind::InvalidRequest);
    EXPECT_NE(sent.error().text().find("provider 'login' (oauth2) got no token"), std::string::npos)
        << sent.error().text();
    EXPECT_NE(sent.error().text().find(c.error), std::string::npos) << sent.error().text();
  }
  EXPECT_EQ(server.count("api_ok") + server.count("api_refused"), 0);
}

TEST_F(OAuthTest, AProviderMissingWhatItsGrantNeedsIsNotSent) {
  struct Case {
    OAuthGrant grant;
    void (*change)(AuthProvider&);
    const char* error;
  };
  // Each case breaks one setting of a provider that is otherwise complete. Missing, empty,
  // unresolved and malformed settings each have their own message. The refreshToken case changes
  // nothing, since oauth_provider never sets `token`.
  const Case cases[] = {
      {OAuthGrant::clientCredentials, [](AuthProvider& p) { p.tokenUrl.reset(); },
       "has no `tokenUrl`"},
      {OAuthGrant::authorizationCode, [](AuthProvider& p) { p.authUrl = ""; },
       "has an empty `authUrl`"},
      {OAuthGrant::refreshToken, [](AuthProvider&) {}, "has no `token`"},
      {OAuthGrant::clientCredentials, [](AuthProvider& p) { p.clientSecret = "{{missing}}"; },
       "uses {{missing}} in `clientSecret`"},
      {OAuthGrant::authorizationCode, [](AuthProvider& p) { p.redirectPort = "http"; },
       "`redirectPort` that is not a port number"},
  };
  for (const Case& c : cases) {
    AuthProvider p = oauth_provider(server, c.grant);
    c.change(p);
    auto sent = send(p);
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().text().find(c.error), std::string::npos) << sent.error().text();
  }
  // No browser was opened and the API was not reached, so these settings are checked before the
  // flow starts.
  EXPECT_TRUE(browser.addresses.empty());
  EXPECT_EQ(server.count("api_ok") + server.count("api_refused"), 0);
}

}  // namespace
}  // namespace corvane::engine
