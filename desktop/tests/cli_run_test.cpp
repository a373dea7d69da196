/*
 * Runs the program's "run" command as a child process and checks what it sends, prints, saves and
 * refuses. Collections are mostly built as schema objects, turned into YAML and written to a
 * temporary directory, so the tests also pass through the program's own loading of them. Local
 * servers record the requests, which shows whether variables, extracted values, credentials and
 * cookies really reached the wire. Exit code 0 stands for success, 1 for a run that failed and 2
 * for input or options that were refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "corvane/schema/collection.hpp"
#include "process.hpp"
#include "support/loopback_server.hpp"
#include "support/network_servers.hpp"
#include "test_dir.hpp"

namespace corvane::desktop {
namespace {

using corvane::testing::LoopbackServer;
using corvane::testing::RecordedRequest;
using corvane::testing::Reply;
using testing::run_cli;
using testing::TestDir;

// Writes a collection whose flow pipeline hands a value on: login answers with a token, the step
// extracts it, and the URL of the second request uses it. Returns the path of the file.
std::string write_collection(const TestDir& dir, const std::string& base) {
  schema::Collection c;
  c.formatVersion = 1;
  c.name = "CI";
  schema::Request login;
  login.name = "login";
  login.method = schema::HttpMethod::POST;
  login.url = "{{base}}/login/{{user}}";
  schema::Request me;
  me.name = "me";
  me.url = "{{base}}/me/{{token}}";
  c.requests = {login, me};
  // Only "local" carries the caller's base and a user. "other" points at port 1 of the loopback
  // address, where a connection is expected to fail.
  c.environments = {{"local", {{"base", base}, {"user", "ann"}}},
                    {"other", {{"base", "http://127.0.0.1:1"}}}};
  using schema::ExtractSource;
  // The status needs no path to extract from, unlike the body. "broken" names a request that is
  // not in the collection; writing the file still works, and the mistake shows only when that
  // pipeline is run.
  c.pipelines = {
      {"flow",
       {{"login", {{"token", ExtractSource::body, "token"}, {"code", ExtractSource::status, {}}}},
        {"me", {}}}},
      {"broken", {{"nope", {}}}}};
  return dir.write("ci.yaml", *schema::to_yaml(c));
}

Reply api(const RecordedRequest& r) {
  // "/login/" is 7 characters long, so substr(7) is the user: "/login/bob" gives the token
  // "t-bob". The status of 201 sets this step apart from the second one, which gets 200.
  if (r.target.rfind("/login/", 0) == 0)
    return Reply::http(201, {}, "{\"token\":\"t-" + r.target.substr(7) + "\"}");
  return Reply::http(200, {}, "me " + r.target);
}

TEST(CliRun, PrintsOneLinePerStep) {
  LoopbackServer server(api);
  TestDir dir;
  auto path = write_collection(dir, server.url(""));
  // Given both ways, user comes from --var and not from the environment: the server must see
  // "bob", not "ann".
  auto r = run_cli({"run", path, "flow", "--env", "local", "--var", "user=bob"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // login  201  3 ms  extracted: code, token
  auto first_end = r.out.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  std::string first = r.out.substr(0, first_end);
  std::string second = r.out.substr(first_end + 1);
  // The line is checked in two pieces, because the duration between them differs from run to run.
  EXPECT_EQ(first.rfind("login  201  ", 0), 0u) << r.out;
  // The names are printed in alphabetical order, although the pipeline lists token before code.
  EXPECT_NE(first.find(" ms  extracted: code, token"), std::string::npos) << r.out;
  EXPECT_EQ(second.rfind("me  200  ", 0), 0u) << r.out;
  // A step that extracts nothing leaves the whole part out instead of printing an empty list.
  EXPECT_EQ(second.find("extracted"), std::string::npos) << r.out;
  EXPECT_EQ(second.back(), '\n');
  // Proves the chain from start to end: bob goes into the login URL, the answer holds "t-bob", and
  // the second request carries it.
  EXPECT_EQ(server.requests().at(1).target, "/me/t-bob");
}

// The token a step extracts signs the next step in, through the provider its request names.
TEST(CliRun, StepsSignInWithTheirProviders) {
  // The token is fixed here, so the second request can only carry "fresh" if the run took it from
  // the first answer.
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/login") return Reply::http(200, {}, R"({"token":"fresh"})");
    return Reply::http(200, {}, "ok");
  });
  TestDir dir;
  schema::Collection c;
  c.formatVersion = 1;
  c.name = "signed";
  schema::Request login;
  login.name = "login";
  login.method = schema::HttpMethod::POST;
  login.url = server.url("/login");
  login.auth = schema::AuthRef{"password"};
  schema::Request me;
  me.name = "me";
  me.url = server.url("/me");
  me.auth = schema::AuthRef{"session"};
  // A copy of me that names a provider the collection does not define. It has a pipeline of its
  // own so that flow can still succeed.
  schema::Request lost = me;
  lost.name = "lost";
  lost.auth = schema::AuthRef{"nowhere"};
  c.requests = {login, me, lost};
  schema::AuthProvider password("password", schema::AuthProviderKind::basic);
  password.username = "ann";
  // The provider holds a placeholder, not the password itself; the run fills it from --var.
  password.password = "{{pw}}";
  schema::AuthProvider session("session", schema::AuthProviderKind::bearer);
  // This variable does not exist when the run starts. It is set by the extraction in the login
  // step, so the provider has to be filled in for the step that uses it and not once at the
  // beginning.
  session.token = "{{token}}";
  c.authProviders = {password, session};
  c.pipelines = {
      {"flow", {{"login", {{"token", schema::ExtractSource::body, "token"}}}, {"me", {}}}},
      {"lost", {{"lost", {}}}}};
  auto path = dir.write("signed.yaml", *schema::to_yaml(c));

  auto r = run_cli({"run", path, "flow", "--var", "pw=secret"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The line break in front ties the match to the start of a header line.
  EXPECT_NE(seen[0].head.find("\r\nauthorization: Basic YW5uOnNlY3JldA=="), std::string::npos)
      << seen[0].head;
  EXPECT_NE(seen[1].head.find("\r\nauthorization: Bearer fresh"), std::string::npos)
      << seen[1].head;

  auto missing = run_cli({"run", path, "lost"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("auth provider 'nowhere'"), std::string::npos) << missing.err;
  // The count is still 2, so the step with the unknown provider was stopped before anything was
  // sent.
  EXPECT_EQ(server.requests().size(), 2u);
}

// Cookies a step's response sets go out with the next step, and a jar file carries them to the next
// run; -b only reads its file.
TEST(CliRun, CookieJarFilesCarryTheSession) {
  // Only /login sets a cookie, so one that arrives at /me must have been kept by the program.
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/login")
      return Reply::http(200, {{"Set-Cookie", "sid=s1; Path=/; HttpOnly"}}, "{}");
    return Reply::http(200, {}, "ok");
  });
  TestDir dir;
  schema::Collection c;
  c.formatVersion = 1;
  c.name = "session";
  schema::Request login;
  login.name = "login";
  login.url = server.url("/login");
  schema::Request me;
  me.name = "me";
  me.url = server.url("/me");
  c.requests = {login, me};
  // The second pipeline skips login, so a run of it has no session unless a cookie file supplies
  // one.
  c.pipelines = {{"flow", {{"login", {}}, {"me", {}}}}, {"me", {{"me", {}}}}};
  auto path = dir.write("session.yaml", *schema::to_yaml(c));
  const std::string jar = dir.file("jar.txt");

  auto run = run_cli({"run", path, "flow", "--cookie-jar", jar});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Returns the Cookie header of request i, or an empty string if it has none. The searched text
  // is 10 characters with its line break, so the value starts at at + 10. The search for the end
  // starts at at + 2 to step over the carriage return that opens the match.
  auto cookie_of = [&](std::size_t i) {
    const std::string head = server.requests().at(i).head;
    auto at = head.find("\r\nCookie: ");
    return at == std::string::npos ? std::string()
                                   : head.substr(at + 10, head.find('\r', at + 2) - at - 10);
  };
  EXPECT_EQ(cookie_of(1), "sid=s1");
  auto saved = testing::slurp(jar);
  // A line of the Netscape cookie file format: host, subdomain flag, path, secure flag, expiry,
  // name and value, parted by tabs. An expiry of 0 marks a session cookie, which is saved all the
  // same, and HttpOnly is kept as a prefix of the host.
  EXPECT_NE(saved.find("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\ts1"), std::string::npos)
      << saved;

  // The saved jar is copied to a second file, so that the check for changes below concerns a file
  // given only to -b.
  const std::string readonly = dir.write("cookies.txt", saved);
  auto again = run_cli({"run", path, "me", "-b", readonly});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // Request 2 is the first of the second run: login and me of the first run were 0 and 1.
  EXPECT_EQ(cookie_of(2), "sid=s1");
  EXPECT_EQ(testing::slurp(readonly), saved);

  auto unreadable = run_cli({"run", path, "me", "--cookie", dir.path() + "/none.txt"});
  EXPECT_EQ(unreadable.exit_code, 2);
  EXPECT_NE(unreadable.err.find("cannot read " + dir.path() + "/none.txt"), std::string::npos);
  // Two requests from flow and one from the run with -b; the run whose cookie file cannot be read
  // adds none.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(CliRun, JsonPrintsTheRunResult) {
  LoopbackServer server(api);
  TestDir dir;
  // No environment is chosen in this test, so this base is not used, and both variables have to
  // come from --var.
  auto path = write_collection(dir, "http://unused");
  auto r = run_cli(
      {"run", "--json", path, "flow", "--var", "base=" + server.url(""), "--var", "user=x=y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto result = schema::parse_json(r.out);
  ASSERT_TRUE(result.ok()) << r.out;
  EXPECT_EQ(result->find("steps")->size(), 2u);
  // "user=x=y" is split at the first equals sign only, so the user is "x=y" and the token "t-x=y".
  EXPECT_EQ(result->find("variables")->find("token")->as_string(), "t-x=y");
  // Fixes the order of the first keys as well as their values, and stops before the duration,
  // which varies.
  EXPECT_EQ(r.out.rfind("{\"steps\":[{\"requestName\":\"login\",\"status\":201,\"durationMs\":", 0),
            0u);
}

// Each step's body lands in a file of its own named by run, step and request, inside the folder
// whatever the request's name, and a second run into the same folder keeps the first run's files.
TEST(CliRun, OutputDirSavesEveryStepsBody) {
  // The two content types decide the file endings expected below: .json for the first, .txt for
  // the second even with a charset after it.
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/data") return Reply::http(200, {{"Content-Type", "application/json"}}, "[1]");
    return Reply::http(200, {{"Content-Type", "text/plain; charset=utf-8"}}, "at " + r.target);
  });
  TestDir dir;
  schema::Collection c;
  c.formatVersion = 1;
  c.name = "out";
  schema::Request data, up, dots;
  data.name = "Get data";
  data.url = "{{base}}/data";
  // Used as a path from bodies/new, this name would lead to escape/me directly under the test
  // directory.
  up.name = "../../escape/me";
  up.url = "{{base}}/up";
  dots.name = "..";
  dots.url = "{{base}}/dots";
  c.requests = {data, up, dots};
  c.pipelines = {{"all", {{"Get data", {}}, {"../../escape/me", {}}, {"..", {}}}}};
  const std::string path = dir.write("out.yaml", *schema::to_yaml(c));
  // Neither folder exists yet, so the run has to make both levels.
  const std::string out = dir.path() + "/bodies/new";

  // Two rounds of two iterations with three steps each make 12 bodies, and none may replace
  // another.
  for (int round = 0; round < 2; ++round) {
    auto r = run_cli({"run", path, "all", "--iterations", "2", "--output-dir", out, "--var",
                      "base=" + server.url("")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::map<std::string, std::string> files;
  // Walks the whole test directory and not just the output folder, so that a body written outside
  // it would turn up in the map.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file())
      files[e.path().lexically_relative(dir.path()).string()] = testing::slurp(e.path().string());
  // The name is run, step, request: "01-02-escape-me" is the second step of the first iteration.
  // ".." leaves nothing usable and becomes "body", and the second round gets "-2" before the
  // ending. Comparing whole maps also catches files that should not be there.
  const std::map<std::string, std::string> expected{
      {"out.yaml", testing::slurp(path)},
      {"bodies/new/01-01-Get-data.json", "[1]"},
      {"bodies/new/01-02-escape-me.txt", "at /up"},
      {"bodies/new/01-03-body.txt", "at /dots"},
      {"bodies/new/02-01-Get-data.json", "[1]"},
      {"bodies/new/02-02-escape-me.txt", "at /up"},
      {"bodies/new/02-03-body.txt", "at /dots"},
      {"bodies/new/01-01-Get-data-2.json", "[1]"},
      {"bodies/new/01-02-escape-me-2.txt", "at /up"},
      {"bodies/new/01-03-body-2.txt", "at /dots"},
      {"bodies/new/02-01-Get-data-2.json", "[1]"},
      {"bodies/new/02-02-escape-me-2.txt", "at /up"},
      {"bodies/new/02-03-body-2.txt", "at /dots"},
  };
  EXPECT_EQ(files, expected);
}

TEST(CliRun, ErrorsAndUsage) {
  TestDir dir;
  auto path = write_collection(dir, "http://127.0.0.1:1");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_prefix;
  };
  // The arguments are built before the loop starts, so bad.yaml exists by the time the program
  // runs. rows.csv, c.pem and k.pem are never created: those messages have to come from checks of
  // the options, made before a file is opened. --json without a pipeline name means flow and
  // broken, hence "this is 2". The last case gives the collection file itself as the output
  // folder, which cannot be made.
  for (const Case& c : std::vector<Case>{
           {{"run", path, "broken"}, 1, "pipeline references unknown request: nope"},
           {{"run", path, "missing"}, 2, "pipeline 'missing' not found"},
           {{"run", path, "flow", "--env", "staging"}, 2, "environment 'staging' not found"},
           {{"run", dir.file("none.yaml"), "flow"}, 2, "cannot read "},
           {{"run", dir.write("bad.yaml", "formatVersion: [")}, 2, "invalid collection: "},
           {{"run", path, "flow", "--env", "other"}, 1, "HTTP request failed: "},
           {{"run", path, "flow", "extra"}, 2, "Usage:"},
           {{"run"}, 2, "Usage:"},
           {{"run", path, "flow", "--reporter", "xml"}, 2, "--reporter takes cli, json or junit"},
           {{"run", path, "flow", "--output", "r.xml"}, 2, "--output names the file of the"},
           {{"run", path, "flow", "--reporter", "json", "--reporter", "junit"},
            2,
            "only one reporter can write to standard output"},
           {{"run", path, "flow", "--iterations", "0"}, 2, "--iterations takes a whole number"},
           {{"run", path, "flow", "--timeout-request", "1.5"},
            2,
            "--timeout-request takes a whole number"},
           {{"run", path, "flow", "--iterations", "2", "--data", "rows.csv"},
            2,
            "--data and --iterations cannot be combined"},
           {{"run", path, "--json"}, 2, "--json prints the result of one run, and this is 2"},
           {{"run", path, "flow", "--var", "novalue"}, 2, "Usage:"},
           {{"run", path, "flow", "--env"}, 2, "Usage:"},
           {{"run", path, "flow", "--unknown"}, 2, "Usage:"},
           {{"run", path, "flow", "--cert-type", "DER", "--cert", "c.pem"},
            2,
            "--cert-type must be PEM or P12, not DER"},
           {{"run", path, "flow", "--max-time", "soon"}, 2, "--max-time takes seconds, not soon"},
           {{"run", path, "flow", "--connect-timeout"}, 2, "--connect-timeout needs a value"},
           {{"run", path, "flow", "--key", "k.pem"},
            2,
            "--key, --pass and --cert-type need --cert"},
           {{"run", path, "flow", "--output-dir", path}, 2, "cannot make " + path + ": "},
       }) {
    auto r = run_cli(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args.back() << ": " << r.err;
    // Only the start is compared, since the rest can hold usage text or details from the system.
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A collection of one request to {{base}}/hello, as the pipeline "one".
std::string one_request(const TestDir& dir) {
  // There is no environment here, so the caller has to supply base with --var; this lets one file
  // serve every server in the table below.
  schema::Collection c;
  c.formatVersion = 1;
  c.name = "net";
  schema::Request hello;
  hello.name = "hello";
  hello.url = "{{base}}/hello";
  c.requests = {hello};
  c.pipelines = {{"one", {{"hello", {}}}}};
  return dir.write("net.yaml", *schema::to_yaml(c));
}

// Runs the same single request against servers that differ in what they demand, so the options
// given in a case decide whether it succeeds.
TEST(CliRun, TransferOptionsWithCurlsNames) {
  using corvane::testing::pki_file;
  corvane::testing::TlsServer tls("server");
  corvane::testing::TlsServer mtls("server", /*require_client_cert=*/true);
  corvane::testing::Tinyproxy proxy;
  corvane::testing::Nghttpd h2(true);
  // A helper server that did not start stops the test here with its own reason, instead of as a
  // row of confusing connection errors.
  for (const corvane::testing::ServerProcess* s :
       std::vector<const corvane::testing::ServerProcess*>{&tls, &mtls, &proxy, &h2})
    ASSERT_TRUE(s->ready()) << s->why();
  // Never answers, so only --max-time can end the request sent to it.
  LoopbackServer silent([](const RecordedRequest&) { return Reply::hang_forever(); });
  TestDir dir;
  auto path = one_request(dir);
  auto base = [](std::uint16_t port) { return "base=https://localhost:" + std::to_string(port); };
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // in standard output
    std::string err;  // in standard error ("" for none at all)
  };
  const std::string warning = "warning: TLS certificate verification is off";
  // Most failing cases have a passing partner that differs in an option: an unknown issuer against
  // --cacert or -k, an encrypted key without and with --pass. In the second case the first
  // --cacert does not fit, and that must not keep the second from counting. A PKCS#12 file takes
  // its passphrase after a colon in --cert, and --max-time accepts fractions.
  for (const Case& c : std::vector<Case>{
           {{"--var", base(tls.port())}, 1, "", "is not trusted: unknown issuer"},
           {{"--var", base(tls.port()), "--cacert", pki_file("stranger-ca.pem"), "--cacert",
             pki_file("ca.pem")},
            0,
            "hello  200  ",
            ""},
           {{"--var", base(tls.port()), "-k"}, 0, "hello  200  ", warning},
           {{"--var", base(tls.port()), "--insecure"}, 0, "hello  200  ", warning},
           {{"--var", base(mtls.port()), "--cacert", pki_file("ca.pem")},
            1,
            "",
            "asks for a client certificate"},
           {{"--var", base(mtls.port()), "--cacert", pki_file("ca.pem"), "--cert",
             pki_file("client.pem"), "--key", pki_file("client-enc.key"), "--pass", "client-pass"},
            0,
            "hello  200  ",
            ""},
           {{"--var", base(mtls.port()), "--cacert", pki_file("ca.pem"), "--cert",
             pki_file("client.pem"), "--key", pki_file("client-enc.key")},
            1,
            "",
            "client key " + pki_file("client-enc.key") + ": wrong passphrase"},
           {{"--var", base(mtls.port()), "--cacert", pki_file("ca.pem"), "--cert-type", "p12",
             "--cert", pki_file("client.p12") + ":p12-pass"},
            0,
            "hello  200  ",
            ""},
           {{"--var", base(tls.port()), "--cacert", pki_file("ca.pem"), "--proxy", proxy.url()},
            0,
            "hello  200  ",
            ""},
           {{"--var", base(h2.port()), "--cacert", pki_file("ca.pem"), "--http2", "--json"},
            0,
            R"("durationMs":)",
            ""},
           {{"--var", base(h2.port()), "--cacert", pki_file("ca.pem"), "--http2"},
            0,
            "hello  200  ",
            ""},
           {{"--var", "base=" + silent.url(""), "--max-time", "0.3"},
            1,
            "",
            "timed out after 0.3 s (total time limit)"},
       }) {
    std::vector<std::string> args = {"run", path, "one"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_cli(args);
    // Labels a case by the option after the base variable, or by "--var" where that is all there
    // is.
    std::string what = c.args.size() > 2 ? c.args[2] : c.args[0];
    EXPECT_EQ(r.exit_code, c.code) << what << ": " << r.err;
    // An empty string is found in any text, so the failing cases make no claim about standard
    // output.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << what << ": " << r.out;
    // An empty expectation is strict here, unlike the one for standard output: a successful run
    // must not print even a warning, while -k must.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << what;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
    }
  }
  // The step records say which HTTP version answered.
  auto h2_json = run_cli({"run", path, "one", "--var", base(h2.port()), "--cacert",
                          pki_file("ca.pem"), "--http2", "--json"});
  EXPECT_NE(h2_json.out.find(R"("httpVersion":"2")"), std::string::npos) << h2_json.out;
}

}  // namespace
}  // namespace corvane::desktop
