/*
 * Writes a collection whose two requests share one OAuth provider, runs the command-line program
 * on it, and judges the run by its exit status, its output and the counts kept by a local
 * authorization server. The first test runs to the end and then looks at the captured output. The
 * second has to read the output while the program still runs, because it must visit the printed
 * address before the program can finish.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>

#include "corvane/engine/http_client.hpp"
#include "corvane/schema/collection.hpp"
#include "process.hpp"
#include "support/oauth_server.hpp"
#include "test_dir.hpp"

// `corvane-cli run` signs a pipeline's steps in through OAuth 2 without a window: client
// credentials and device code run on their own (the code on standard error), the authorization
// code prints the address and takes the redirect on its loopback port.

namespace corvane::desktop {
namespace {

using corvane::testing::AuthorizationServer;
using schema::OAuthGrant;
using testing::TestDir;

std::string write_collection(const TestDir& dir, const AuthorizationServer& server,
                             OAuthGrant grant) {
  schema::Collection c;
  c.formatVersion = 1;
  c.name = "signed";
  schema::Request first;
  first.name = "first";
  first.url = server.url("/api");
  first.auth = schema::AuthRef{"login"};
  // A copy keeps the same URL and the same provider, so both steps need the same sign-in.
  schema::Request second = first;
  second.name = "second";
  c.requests = {first, second};
  schema::AuthProvider login("login", schema::AuthProviderKind::oauth2);
  login.grant = grant;
  login.tokenUrl = server.url("/token");
  // One field serves two flows: it holds the device endpoint for the device grant and the
  // authorization page otherwise.
  login.authUrl = server.url(grant == OAuthGrant::deviceCode ? "/device" : "/authorize");
  login.clientId = "app";
  // A template, filled in at run time by the --var secret=s3cret that both tests pass.
  login.clientSecret = "{{secret}}";
  c.authProviders = {login};
  c.pipelines = {{"flow", {{"first", {}}, {"second", {}}}}};
  return dir.write("signed.yaml", *schema::to_yaml(c));
}

TEST(CliOAuth, ClientCredentialsAndDeviceCodeRunHeadless) {
  struct Case {
    OAuthGrant grant;
    const char* grant_type;
    const char* prompt;  // on standard error
  };
  const Case cases[] = {
      {OAuthGrant::clientCredentials, "client_credentials", ""},
      {OAuthGrant::deviceCode, "urn:ietf:params:oauth:grant-type:device_code",
       "/activate and enter the code "},
  };
  for (const Case& c : cases) {
    // A fresh server for each case starts the counts from zero, so the exact numbers below hold.
    AuthorizationServer server;
    ASSERT_TRUE(server.ready()) << server.why();
    // Nobody is there to enter the code, so the server approves the device by itself.
    server.configure(R"({"device_auto_approve": true})");
    TestDir dir;
    auto path = write_collection(dir, server, c.grant);
    // If the sign-in hangs, timeout ends the program after 60 seconds with a non-zero status, and
    // the exit check fails instead of the test blocking.
    auto r = testing::run_process({"/usr/bin/timeout", "60", CORVANE_CLI_PATH, "run", path, "flow",
                                   "--var", "secret=s3cret"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("first  200"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("second  200"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.prompt), std::string::npos) << r.err;
    // The steps share the token of the run: one token request (the device flow polls until it
    // is approved, so it asks at least once).
    if (c.grant == OAuthGrant::clientCredentials)
      EXPECT_EQ(server.grants(c.grant_type), 1);
    else
      EXPECT_GE(server.grants(c.grant_type), 1);
    // One for each step: the second request was accepted with the token as well.
    EXPECT_EQ(server.count("api_ok"), 2);
    EXPECT_EQ(server.count("api_refused"), 0);
  }
}

TEST(CliOAuth, AuthorizationCodePrintsTheAddressAndTakesTheRedirect) {
  AuthorizationServer server;
  ASSERT_TRUE(server.ready()) << server.why();
  TestDir dir;
  auto path = write_collection(dir, server, OAuthGrant::authorizationCode);
  // Standard error is merged into the pipe, so the loop below sees the address whichever stream it
  // is printed on.
  const std::string command = "timeout 60 '" + std::string(CORVANE_CLI_PATH) + "' run '" + path +
                              "' flow --var secret=s3cret 2>&1";
  std::FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string all;
  std::future<void> browser;
  char line[8192];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    all += line;
    std::string text(line);
    // Only the first line that starts with the address opens the browser; once the future is
    // valid, later matches are ignored.
    if (!browser.valid() && text.starts_with(server.url("/authorize"))) {
      while (!text.empty() && text.back() == '\n') text.pop_back();
      // The visit runs on its own thread so that this loop keeps reading the program's output
      // meanwhile. The address is captured by copy because text ends with this pass of the loop.
      browser = std::async(std::launch::async, [text] {
        engine::HttpClient client;
        schema::Request r;
        r.name = "browser";
        r.url = text;
        auto answered = client.send(r);
        EXPECT_TRUE(answered && answered->status == 200);
      });
    }
  }
  const int status = ::pclose(out);
  // Without a matching line the future is empty and must not be waited on; the checks below then
  // report the failure along with the whole output.
  if (browser.valid()) browser.wait();
  EXPECT_EQ(WEXITSTATUS(status), 0) << all;
  EXPECT_NE(all.find("To sign in with 'login', open this address in a browser:"), std::string::npos)
      << all;
  EXPECT_NE(all.find("second  200"), std::string::npos) << all;
  // One code exchange serves both steps, so the second reuses the token of the first.
  EXPECT_EQ(server.grants("authorization_code"), 1);
  EXPECT_EQ(server.count("api_ok"), 2);
}

}  // namespace
}  // namespace corvane::desktop
