// The secrets a command-line run is handed: its CORVANE_SECRET_ variables and --secret flags.

#include <gtest/gtest.h>

#include "corvane/desktop/secrets.hpp"

namespace corvane::desktop {
namespace {

TEST(ProvidedSecrets, FlagsWinOverVariablesAndNamesMapToVariables) {
  const char* environment[] = {
      "CORVANE_SECRET_apiToken=from-env", "CORVANE_SECRET_api_key=dash=and=equals",
      "CORVANE_SECRET_shadowed=env",      "CORVANE_SECRETX=not ours",
      "apiToken=not ours either",         nullptr};
  ProvidedSecrets secrets(environment);
  secrets.provide("shadowed", "flag");
  struct Case {
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"apiToken", "from-env"}, {"api-key", "dash=and=equals"},  // '-' is '_' in a variable's name
      {"shadowed", "flag"},     {"apitoken", std::nullopt},      // names keep their case
      {"X", std::nullopt},      {"missing", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = secrets.lookup({"/ws", "c.yaml", "dev", c.name});
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.value) << c.name;
  }
  EXPECT_EQ(secret_variable("client.secret-2"), "CORVANE_SECRET_client_secret_2");

  // A token fetched during the run is kept for the run only.
  ASSERT_TRUE(secrets.store({"", "", "", "oauth2/shop/accessToken"}, "t0k"));
  EXPECT_EQ(*secrets.lookup({"", "", "", "oauth2/shop/accessToken"}), "t0k");
  EXPECT_TRUE(*secrets.remove({"", "", "", "oauth2/shop/accessToken"}));
  EXPECT_FALSE(*secrets.remove({"", "", "", "oauth2/shop/accessToken"}));
}

TEST(ProvidedSecrets, WithoutAStoreEveryCallSaysSoAsPermission) {
  set_secret_store(nullptr);
  auto store = secret_store();
  auto got = store->lookup({"", "", "", "x"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().reason, SecretError::Reason::absent);
  EXPECT_EQ(got.error().failure().kind, schema::ErrorKind::Permission);
  EXPECT_FALSE(store->store({"", "", "", "x"}, "v"));
}

}  // namespace
}  // namespace corvane::desktop
