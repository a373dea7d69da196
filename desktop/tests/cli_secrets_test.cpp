// corvane-cli run fills an environment's secrets from CORVANE_SECRET_ variables and --secret flags.

#include <gtest/gtest.h>

#include "corvane/schema/collection.hpp"
#include "process.hpp"
#include "support/loopback_server.hpp"
#include "test_dir.hpp"

namespace corvane::desktop {
namespace {

using corvane::testing::LoopbackServer;
using corvane::testing::RecordedRequest;
using corvane::testing::Reply;
using testing::run_process;
using testing::TestDir;

// The two secrets are listed by name alone, so their values have to come from the caller of the
// tool. One is used in the URL path and the other in a header, which lets a test tell them apart
// in a single recorded request.
std::string secret_collection(const TestDir& dir, const std::string& base) {
  schema::Collection c;
  c.formatVersion = 1;
  c.name = "vault";
  schema::Request get;
  get.name = "get";
  get.url = "{{base}}/k/{{apiToken}}";
  get.headers = {{"X-Client", "{{client-secret}}"}};
  c.requests = {get};
  c.environments = {{"ci", {{"base", base}}, {"apiToken", "client-secret"}}};
  c.pipelines = {{"flow", {{"get", {}}}}};
  return dir.write("vault.yaml", *schema::to_yaml(c));
}

// Returns what follows "name: " on the first matching line, where the +2 steps over the colon and
// the space. The match is case-sensitive, and an absent header gives the same empty string as an
// empty one.
std::string header(const RecordedRequest& r, std::string_view name) {
  for (const auto& line : r.header_lines()) {
    if (line.rfind(std::string(name) + ": ", 0) == 0) return line.substr(name.size() + 2);
  }
  return "";
}

TEST(CliSecrets, ComeFromVariablesOrFlagsAndAMissingOneIsNamed) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::http(200, {}, "ok"); });
  TestDir dir;
  auto path = secret_collection(dir, server.url(""));
  struct Case {
    const char* what;
    std::vector<std::string> environment;  // NAME=VALUE for the process
    // A flag is split at its first '=': client-secret=cs=flag gives the value cs=flag.
    std::vector<std::string> flags;
    int code;
    std::string target;  // what the server saw, when it was called
    std::string client;
    std::string err;
  } cases[] = {
      {"flags",
       {},
       {"--secret", "apiToken=tok-flag", "--secret", "client-secret=cs=flag"},
       0,
       "/k/tok-flag",
       "cs=flag",
       ""},
      {"variables, a name's '-' as '_'",
       {"CORVANE_SECRET_apiToken=tok-env", "CORVANE_SECRET_client_secret=cs-env"},
       {},
       0,
       "/k/tok-env",
       "cs-env",
       ""},
      {"a flag wins over a variable",
       {"CORVANE_SECRET_apiToken=tok-env", "CORVANE_SECRET_client_secret=cs-env"},
       {"--secret", "apiToken=tok-flag"},
       0,
       "/k/tok-flag",
       "cs-env",
       ""},
      {"one missing",
       {"CORVANE_SECRET_apiToken=tok-env"},
       {},
       2,
       "",
       "",
       "the secret 'client-secret' of environment 'ci' has no value: set "
       "CORVANE_SECRET_client_secret or pass --secret client-secret=VALUE\n"},
      {"both missing, names keep their case",
       {"CORVANE_SECRET_APITOKEN=wrong-case"},
       {},
       2,
       "",
       "",
       "the secrets 'apiToken' and 'client-secret' of environment 'ci' have no value: set "
       "CORVANE_SECRET_apiToken or pass --secret apiToken=VALUE\n"},
  };
  for (const auto& c : cases) {
    // env -i starts the tool with an empty environment, so variables set in the developer's shell
    // cannot supply a secret. Its NAME=VALUE words must come before the program path, and the
    // flags follow at the end.
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    argv.insert(argv.end(), c.environment.begin(), c.environment.end());
    for (std::string a : {CORVANE_CLI_PATH, "run", path.c_str(), "flow", "--env", "ci"})
      argv.push_back(a);
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    // One server serves all cases and its list of requests keeps growing, so each case compares
    // against the count before its own run.
    const std::size_t before = server.requests().size();
    auto r = run_process(argv);
    EXPECT_EQ(r.exit_code, c.code) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    // Here back() would be a request of an earlier case, so a refused run is judged by the
    // unchanged count alone.
    if (c.code != 0) {
      EXPECT_EQ(server.requests().size(), before) << c.what << ": nothing is sent";
      continue;
    }
    ASSERT_EQ(server.requests().size(), before + 1) << c.what;
    const auto& sent = server.requests().back();
    EXPECT_EQ(sent.target, c.target) << c.what;
    EXPECT_EQ(header(sent, "x-client"), c.client) << c.what;
    // The secret sent in the header must not be echoed on the tool's standard output.
    EXPECT_EQ(r.out.find(c.client), std::string::npos) << c.what << ": " << r.out;
  }
}

}  // namespace
}  // namespace corvane::desktop
