// OAuth 2 tokens kept in the system's secret store (GNOME Keyring on a private session bus, started
// by tests/secrets/secret-service-session), and in the process alone when no store answers.

#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/oauth.hpp"
#include "commands/request.hpp"
#include "corvane/desktop/secrets.hpp"
#include "process.hpp"
#include "services/secret_service.hpp"
#include "support/oauth_server.hpp"

namespace corvane::desktop {
namespace {

using corvane::testing::AuthorizationServer;
using schema::Json;

// kept_token looks the token up under this path split in two, folder as workspace and file name as
// collection, so the two must change together.
const char* kScope = "/home/ana/apis/shop.yaml";

// Builds a GET to /api whose auth names the provider login, which the same arguments define as a
// client-credentials grant at the server's /token. The name in auth must match the one in
// authProviders, and token_args repeats it.
Json send_args(const AuthorizationServer& server) {
  Json provider = Json::object({{"name", Json(std::string("login"))},
                                {"kind", Json(std::string("oauth2"))},
                                {"grant", Json(std::string("clientCredentials"))},
                                {"tokenUrl", Json(server.url("/token"))},
                                {"clientId", Json(std::string("app"))},
                                {"clientSecret", Json(std::string("s3cret"))}});
  Json::Array providers;
  providers.push_back(std::move(provider));
  return Json::object({{"method", Json(std::string("GET"))},
                       {"url", Json(server.url("/api"))},
                       {"query", Json::object()},
                       {"headers", Json::object()},
                       {"envVariables", Json::object()},
                       {"auth", Json::object({{"provider", Json(std::string("login"))}})},
                       {"authProviders", Json(std::move(providers))},
                       {"authScope", Json(std::string(kScope))}});
}

// Carries the scope and provider name of send_args, so the state and clear commands act on the
// token that a send obtained.
Json token_args() {
  return Json::object(
      {{"authScope", Json(std::string(kScope))}, {"provider", Json(std::string("login"))}});
}

// What a client that is not Corvane finds where the token is kept.
std::string kept_token() {
  return testing::run_process({"/usr/bin/secret-tool", "lookup", "workspace", "/home/ana/apis",
                               "collection", "shop.yaml", "environment", "", "name",
                               "oauth2/login/token"})
      .out;
}

// A reply that is not JSON comes back as its raw text, so a failed command shows its message in
// the comparison instead of a state.
std::string state_of(const CommandReply& reply) {
  auto json = schema::parse_json(reply.text);
  return json ? json->find("state")->as_string() : reply.text;
}

// The token is watched from two sides: through the commands, and through secret-tool, which reads
// the store without Corvane's code. Clearing has to show on both, or a token could be forgotten by
// the process and still lie in the store.
TEST(OAuthTokensUnlocked, KeptInTheSecretStoreAndClearedFromIt) {
  ASSERT_STREQ(std::getenv("CORVANE_SECRET_SERVICE_MODE"), "unlocked");
  set_secret_store(services::make_secret_service_store());
  AuthorizationServer server;
  ASSERT_TRUE(server.ready()) << server.why();

  auto sent = commands::send_request_command(send_args(server));
  ASSERT_EQ(sent.kind, CommandReply::Kind::Ok) << sent.text;
  const std::string kept = kept_token();
  EXPECT_NE(kept.find("\"accessToken\":\"at-"), std::string::npos) << kept;
  EXPECT_EQ(state_of(commands::oauth_token_state_command(token_args())), "valid");

  auto cleared = commands::oauth_clear_token_command(token_args());
  ASSERT_EQ(cleared.kind, CommandReply::Kind::Ok) << cleared.text;
  EXPECT_EQ(kept_token(), "");
  EXPECT_EQ(state_of(commands::oauth_token_state_command(token_args())), "none");
  // Takes back the store installed at the top, so it is not left in place for what runs later in
  // this process.
  set_secret_store(nullptr);
}

TEST(OAuthTokensAbsent, WithoutAStoreTheProcessKeepsThemAndWritesNothing) {
  ASSERT_STREQ(std::getenv("CORVANE_SECRET_SERVICE_MODE"), "absent");
  set_secret_store(services::make_secret_service_store());
  AuthorizationServer server;
  ASSERT_TRUE(server.ready()) << server.why();
  // Two sends but one grant at the server: the second send has to reuse the token that the first
  // left in the process. A count of 2 would mean it was dropped between them.
  for (int i = 0; i < 2; ++i) {
    auto sent = commands::send_request_command(send_args(server));
    ASSERT_EQ(sent.kind, CommandReply::Kind::Ok) << sent.text;
  }
  EXPECT_EQ(server.grants("client_credentials"), 1);
  EXPECT_EQ(state_of(commands::oauth_token_state_command(token_args())), "valid");
  set_secret_store(nullptr);
}

}  // namespace
}  // namespace corvane::desktop
