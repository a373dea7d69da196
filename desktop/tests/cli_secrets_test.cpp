// corvane-cli run fills an environment's secrets from CORVANE_SECRET_ variables and --secret flags.

#include <gtest/gtest.h>

#include <map>

#include "corvane/schema/collection.hpp"
#include "corvane/schema/json.hpp"
#include "process.hpp"
#include "support/loopback_server.hpp"
#include "test_dir.hpp"

namespace corvane::desktop {
namespace {

using corvane::testing::LoopbackServer;
using corvane::testing::RecordedRequest;
using corvane::testing::Reply;
using testing::run_process;
using testing::slurp;
using testing::TestDir;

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
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    argv.insert(argv.end(), c.environment.begin(), c.environment.end());
    for (std::string a : {CORVANE_CLI_PATH, "run", path.c_str(), "flow", "--env", "ci"})
      argv.push_back(a);
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    const std::size_t before = server.requests().size();
    auto r = run_process(argv);
    EXPECT_EQ(r.exit_code, c.code) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(server.requests().size(), before) << c.what << ": nothing is sent";
      continue;
    }
    ASSERT_EQ(server.requests().size(), before + 1) << c.what;
    const auto& sent = server.requests().back();
    EXPECT_EQ(sent.target, c.target) << c.what;
    EXPECT_EQ(header(sent, "x-client"), c.client) << c.what;
    EXPECT_EQ(r.out.find(c.client), std::string::npos) << c.what << ": " << r.out;
  }
}

// Wherever a run reports (each reporter, the --json dump, standard error) and whatever it reports
// (a failed assertion's values, extracted variables, a data row, a transport error quoting the
// URL), a secret's value and a credential header's value show as "***" and never as themselves.
TEST(CliSecrets, NeverShowInAnyReportOrError) {
  const std::string secret = "s3cr3t-Tok";
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/echo/" + secret) {
      return Reply::http(
          200, {{"Content-Type", "application/json"}, {"Authorization", "Basic ZWNobw=="}},
          "{\"token\":\"" + secret + "\"}");
    }
    return Reply::http(404, {}, "");
  });
  TestDir dir;
  const std::string collection =
      dir.write("vault.yaml",
                "formatVersion: 1\nname: Vault\n"
                "environments:\n- name: ci\n  variables: {base: '" +
                    server.url("") +
                    "'}\n  secrets: [apiToken]\n"
                    "requests:\n"
                    "- {name: echo, method: GET, url: '{{base}}/echo/{{apiToken}}'}\n"
                    // Nothing listens on port 1: the send fails with the URL in its text.
                    "- {name: down, method: GET, url: 'http://127.0.0.1:1/k/{{apiToken}}'}\n"
                    "pipelines:\n- name: flow\n  steps:\n"
                    "  - request: echo\n"
                    "    extract:\n    - {var: tok, from: body, path: token}\n"
                    "    assert:\n"
                    "    - {from: body, path: token, equals: 'nope-{{apiToken}}'}\n"
                    "    - {from: header, path: Authorization, equals: Basic other}\n"
                    "  - request: down\n");
  const std::string data = dir.write("rows.csv", "note\nuses " + secret + "\n");
  const std::string cli = dir.file("report.txt"), json = dir.file("report.json"),
                    junit = dir.file("report.xml");
  auto reported = run_process({"/usr/bin/env",
                               "-i",
                               "CORVANE_SECRET_apiToken=" + secret,
                               CORVANE_CLI_PATH,
                               "run",
                               collection,
                               "--env",
                               "ci",
                               "--data",
                               data,
                               "--reporter",
                               "cli",
                               "--output",
                               cli,
                               "--reporter",
                               "json",
                               "--output",
                               json,
                               "--reporter",
                               "junit",
                               "--output",
                               junit});
  ASSERT_EQ(reported.exit_code, 1) << reported.err;
  auto dumped = run_process({CORVANE_CLI_PATH, "run", collection, "--env", "ci", "--secret",
                             "apiToken=" + secret, "--json"});
  ASSERT_EQ(dumped.exit_code, 1) << dumped.err;
  ASSERT_EQ(server.requests().size(), 2u) << "each run reached the server";

  const std::map<std::string, std::string> outputs = {
      {"cli", slurp(cli)},      {"json", slurp(json)},    {"junit", slurp(junit)},
      {"stderr", reported.err}, {"stdout", reported.out}, {"--json stderr", dumped.err},
  };
  struct Case {
    const char* output;
    const char* place;
    std::string shown;
  } cases[] = {
      {"cli", "assertion", "failed body token equals nope-***, got ***"},
      {"cli", "credential header assertion", "failed header Authorization equals ***, got ***"},
      {"cli", "error", "url (http://127.0.0.1:1/k/***)"},
      {"json", "assertion", "\"expected\":\"nope-***\""},
      {"json", "credential header assertion",
       "\"source\":\"header Authorization\",\"test\":\"equals\",\"expected\":\"***\","
       "\"actual\":\"***\""},
      {"json", "extracted", "\"extracted\":{\"tok\":\"***\"}"},
      {"json", "row", "\"row\":{\"note\":\"uses ***\"}"},
      {"json", "error", "url (http://127.0.0.1:1/k/***)"},
      {"junit", "assertion", "expected: nope-***&#10;actual: ***"},
      {"junit", "row", "<property name=\"note\" value=\"uses ***\"/>"},
      {"junit", "error", "url (http://127.0.0.1:1/k/***)"},
      {"stderr", "error", "url (http://127.0.0.1:1/k/***)"},
      {"--json stderr", "error", "url (http://127.0.0.1:1/k/***)"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(outputs.at(c.output).find(c.shown), std::string::npos)
        << c.output << " / " << c.place << ":\n"
        << outputs.at(c.output);
  }
  for (const auto& [name, text] : outputs) {
    EXPECT_EQ(text.find(secret), std::string::npos) << name << ":\n" << text;
    EXPECT_EQ(text.find("ZWNobw=="), std::string::npos) << name << ":\n" << text;
  }
}

// The --json dump of a run keeps the server's bodies, but its variables and extracted values show
// a secret as "***".
TEST(CliSecrets, JsonDumpMasksVariables) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply::http(200, {{"Content-Type", "application/json"}}, "{\"token\":\"tok-9\"}");
  });
  TestDir dir;
  const std::string collection = dir.write(
      "v.yaml", "formatVersion: 1\nname: V\nenvironments:\n- name: ci\n  variables: {base: '" +
                    server.url("") +
                    "'}\n  secrets: [tok]\n"
                    "requests:\n- {name: get, method: GET, url: '{{base}}/x'}\n"
                    "pipelines:\n- name: flow\n  steps:\n  - request: get\n"
                    "    extract:\n    - {var: copy, from: body, path: token}\n");
  auto r = run_process(
      {CORVANE_CLI_PATH, "run", collection, "--env", "ci", "--secret", "tok=tok-9", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto result = schema::parse_json(r.out);
  ASSERT_TRUE(result) << r.out;
  const schema::Json* variables = result->find("variables");
  ASSERT_NE(variables, nullptr) << r.out;
  EXPECT_EQ(schema::to_json(*variables),
            "{\"base\":\"" + server.url("") + "\",\"copy\":\"***\",\"tok\":\"***\"}");
  const schema::Json* steps = result->find("steps");
  ASSERT_TRUE(steps != nullptr && steps->is_array() && steps->as_array().size() == 1) << r.out;
  EXPECT_EQ(schema::to_json(*steps->as_array()[0].find("extracted")), "{\"copy\":\"***\"}");
}

}  // namespace
}  // namespace corvane::desktop
