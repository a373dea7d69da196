/*
 * Runs the command-line program as a child process against a loopback HTTP server and checks what
 * it reports: exit code, standard output, standard error and the report files it writes. Tests
 * write YAML collections into a temporary directory with the server's address baked in, so the
 * server has to be up before the collection is written and stay up while the program runs. JUnit
 * reports are passed to a Python checker whose one-line-per-suite summary is compared with
 * expected text. Colour and progress depend on a terminal, so they are tested through a
 * pseudo-terminal instead of a pipe.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "corvane/schema/json.hpp"
#include "process.hpp"
#include "support/loopback_server.hpp"
#include "test_dir.hpp"

namespace corvane::desktop {
namespace {

using corvane::testing::LoopbackServer;
using corvane::testing::RecordedRequest;
using corvane::testing::Reply;
using testing::run_cli;
using testing::run_process;
using testing::TestDir;

// /ok answers JSON, /echo answers the request's body, /bad a 500 whose body holds bytes XML
// cannot carry as they are.
Reply api(const RecordedRequest& r) {
  // The id of 7 is what makes the "greaterThan: '5'" assertion of the green pipeline pass.
  if (r.target == "/ok")
    return Reply::http(200, {{"Content-Type", "application/json"}}, "{\"id\":7}");
  // Echoing the body lets an assertion see the text after its placeholders were filled in.
  if (r.target == "/echo") return Reply::http(200, {}, r.body);
  // The length of 13 counts bytes: "bro", one control byte, "ken", a space, the byte FF, a space
  // and "<&>". The escape \x01 ends where it does because k is not a hex digit; a letter from a to
  // f in that place would be read as part of it.
  return Reply::http(500, {}, std::string("bro\x01ken \xFF <&>", 13));
}

// Gives the "requests:" block shared by the collections here. It ends in a newline so that callers
// can append "pipelines:" or "environments:" at the top level. URLs and the echo content are
// single-quoted, as YAML would otherwise take the braces of {{name}} for its own syntax.
std::string requests_yaml(const LoopbackServer& server) {
  return "requests:\n"
         "- {name: ok, method: GET, url: '" +
         server.url("/ok") +
         "'}\n"
         "- {name: bad, method: GET, url: '" +
         server.url("/bad") +
         "'}\n"
         "- name: echo\n  method: POST\n  url: '" +
         server.url("/echo") +
         "'\n  body: {contentType: text/plain, content: '{{name}}|{{city}}'}\n";
}

// Two collections in a folder: "a.yaml" (pipelines green and red) and "b.yml" (pipeline solo).
struct Suite {
  // Owns the folder that both paths point into, so a Suite has to outlive the runs that use a or
  // b.
  TestDir dir;
  std::string a, b;
  explicit Suite(const LoopbackServer& server) {
    // In red the first step gets a 500, so both of its assertions fail: one step with two
    // failures. The passing step after it shows whether a run goes on after a failure, and with
    // --bail it is the one reported as skipped.
    a = dir.write("a.yaml", "formatVersion: 1\nname: Alpha\n" + requests_yaml(server) +
                                "pipelines:\n"
                                "- name: green\n  steps:\n"
                                "  - request: ok\n    assert:\n"
                                "    - {from: status, equals: '200'}\n"
                                "    - {from: body, path: id, greaterThan: '5'}\n"
                                "- name: red\n  steps:\n"
                                "  - request: bad\n    assert:\n"
                                "    - {from: status, equals: '200'}\n"
                                "    - {from: body, contains: fine}\n"
                                "  - request: ok\n    assert:\n"
                                "    - {from: header, path: Content-Type, contains: json}\n");
    // The .yml ending and the missing assertions are both deliberate: the folder run has to pick
    // up this spelling too, and a step without assertions still has to be reported as passed.
    b = dir.write("b.yml", "formatVersion: 1\nname: Beta\n" + requests_yaml(server) +
                               "pipelines:\n- name: solo\n  steps:\n  - request: ok\n");
    // A folder run must pass over this file; the expected suites for the folder name only Alpha
    // and Beta.
    dir.write("notes.txt", "not a collection");
  }
};

// What check_junit.py makes of a report: a line per suite, or why the report is not valid.
testing::ProcessResult check_junit(const std::string& path) {
  // The macro has to be a string literal, because the script's path is made by joining it to the
  // literal next to it.
  return run_process({"/usr/bin/python3", CORVANE_DESKTOP_TEST_DIR "/junit/check_junit.py", path});
}

// Each case is a single run with several reporters at once, so the JUnit file, the JSON file, the
// text file and standard output all describe the same run and can be checked against each other.
TEST(CliReports, RunsEveryPipelineOfACollectionOrFolderAndReportsEachWay) {
  LoopbackServer server(api);
  Suite suite(server);
  // The reports go into a subfolder of the folder that some cases run as a whole. They stay there
  // from case to case, and their endings keep them from counting as collections.
  const std::string junit = suite.dir.file("out/report.xml");
  std::filesystem::create_directory(suite.dir.file("out"));
  const std::string json = suite.dir.file("out/report.json");
  const std::string text = suite.dir.file("out/report.txt");
  // The cases of all suites are joined into one string, so their order counts but the suite they
  // belong to does not show.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> titles;  // the suites, in order
    std::string junit_cases;          // classname:failures:errors:skipped of every case
  };
  // The exit code is 1 as soon as one assertion of any run fails, and 0 otherwise. For the whole
  // of a.yaml that gives "ok" from green, then "bad" with 2 failures and "ok" from red.
  for (const Case& c : std::vector<Case>{
           {{suite.a}, 1, {"Alpha / green", "Alpha / red"}, "ok:0:0:0 bad:2:0:0 ok:0:0:0"},
           {{suite.a, "green"}, 0, {"Alpha / green"}, "ok:0:0:0"},
           {{suite.dir.path()},
            1,
            {"Alpha / green", "Alpha / red", "Beta / solo"},
            "ok:0:0:0 bad:2:0:0 ok:0:0:0 ok:0:0:0"},
           // --bail ends the run at the failed step: the rest are reported as not run.
           {{suite.dir.path(), "--bail"},
            1,
            {"Alpha / green", "Alpha / red"},
            "ok:0:0:0 bad:2:0:0 ok:0:0:1"},
           {{suite.a, "green", "--iterations", "2"},
            0,
            {"Alpha / green (iteration 1)", "Alpha / green (iteration 2)"},
            "ok:0:0:0 ok:0:0:0"},
       }) {
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // An --output belongs to the --reporter before it, so the order of this list matters. The
    // first cli reporter has none and writes to standard output; the second writes to the text
    // file, which allows the two to be compared below.
    args.insert(args.end(),
                {"--reporter", "junit", "--output", junit, "--reporter", "json", "--output", json,
                 "--reporter", "cli", "--reporter", "cli", "--output", text});
    auto r = run_cli(args);
    const std::string what = c.args.back();
    EXPECT_EQ(r.exit_code, c.code) << what << r.err;
    // Failed assertions are results, not errors, so standard error stays empty even where the exit
    // code is 1.
    EXPECT_EQ(r.err, "") << what;

    auto checked = check_junit(junit);
    // An ASSERT leaves the whole test, so an invalid report also stops the cases after it; the
    // checks below would have nothing sound to read.
    ASSERT_EQ(checked.exit_code, 0) << what << checked.err << testing::slurp(junit);
    std::string cases;
    // Searching on from the end of the last match enforces the order of the suites. If "Alpha /
    // green" is found at 0, the next search starts at 13, so a suite printed too early is not
    // found.
    std::size_t from = 0;
    for (const auto& title : c.titles) {
      auto at = checked.out.find(title + " ", from);
      EXPECT_NE(at, std::string::npos) << what << ": no suite " << title << " in " << checked.out;
      if (at != std::string::npos) from = at + title.size();
    }
    // Collects the case fields from the checker's lines. "Alpha / red bad:2:0:0 ok:0:0:0" gives
    // "bad:2:0:0 ok:0:0:0".
    for (std::size_t line = 0; line < checked.out.size();) {
      auto end = checked.out.find('\n', line);
      std::string l = checked.out.substr(line, end - line);
      for (std::size_t sp = l.find(' '); sp != std::string::npos; sp = l.find(' ', sp + 1)) {
        auto next = l.find(' ', sp + 1);
        std::string field = l.substr(sp + 1, next == std::string::npos ? next : next - sp - 1);
        // Exactly three colons mark a case field; words of the title such as "/" or "(iteration"
        // have none and drop out.
        if (std::count(field.begin(), field.end(), ':') == 3)
          cases += (cases.empty() ? "" : " ") + field;
      }
      // On a last line without a newline, line becomes npos, which is larger than the size and so
      // ends the loop.
      line = end == std::string::npos ? end : end + 1;
    }
    EXPECT_EQ(cases, c.junit_cases) << what << "\n" << checked.out;

    auto report = schema::parse_json(testing::slurp(json));
    ASSERT_TRUE(report.ok()) << what;
    // Iterations count as runs of their own: green with --iterations 2 has two entries here, just
    // as it has two suites.
    EXPECT_EQ(report->find("runs")->size(), c.titles.size()) << what;
    // The cli reporter writes the same text to a file as to a pipe: no colour, no progress.
    EXPECT_EQ(testing::slurp(text), r.out) << what;
    // Colour codes start with the escape character, so its absence shows that output to a pipe is
    // plain.
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << what;
    // A lone run needs no title; several are told apart by theirs.
    for (const auto& title : c.titles) {
      if (c.titles.size() > 1) {
        EXPECT_NE(r.out.find(title + "\n"), std::string::npos) << r.out;
      }
    }
  }
}

// Looks at the raw XML instead of the checker's summary, because the summary holds counts and not
// the failure texts.
TEST(CliReports, JunitCarriesExpectedAndActualOfEachFailedAssertion) {
  LoopbackServer server(api);
  Suite suite(server);
  const std::string junit = suite.dir.file("report.xml");
  auto r = run_cli({"run", suite.a, "red", "--reporter", "junit", "--output", junit});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // With its only reporter sent to a file, the program prints nothing.
  EXPECT_EQ(r.out, "");
  auto checked = check_junit(junit);
  ASSERT_EQ(checked.exit_code, 0) << checked.err;
  const std::string xml = testing::slurp(junit);
  // The parts are searched for independently, so their order in the report is not checked. Line
  // breaks are expected as &#10;, and step 2 has to be there although step 1 failed.
  for (const std::string& part : {
           std::string("<testsuite name=\"Alpha / red\""),
           std::string("<testcase name=\"step 1: bad\" classname=\"bad\" time=\""),
           std::string("<failure type=\"equals\" message=\"status equals 200, got 500\">"
                       "status equals&#10;expected: 200&#10;actual: 500</failure>"),
           // The body's control byte and invalid UTF-8 are made printable, its markup escaped.
           std::string("expected: fine&#10;actual: bro\\x01ken \xEF\xBF\xBD &lt;&amp;&gt;"),
           std::string("<testcase name=\"step 2: ok\" classname=\"ok\""),
       }) {
    EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
  }
}

TEST(CliReports, DataRowsBecomeVariablesOverTheEnvironment) {
  LoopbackServer server(api);
  TestDir dir;
  // The assertion uses the same template as the request body, so it would also hold if neither
  // were filled in. What proves the values is the comparison with the bodies the server received.
  const std::string path =
      dir.write("data.yaml", "formatVersion: 1\nname: Data\n" + requests_yaml(server) +
                                 "environments:\n- name: dev\n  variables: {name: nobody, city: "
                                 "Nowhere}\n"
                                 "pipelines:\n- name: send\n  steps:\n  - request: echo\n"
                                 "    assert:\n    - {from: body, equals: '{{name}}|{{city}}'}\n");
  struct Case {
    std::string file;
    std::string content;
    std::vector<std::string> bodies;  // what the server receives, run by run
  };
  // The first file mixes line endings and has a byte order mark, a comma, doubled quotes and a
  // line break inside quotes, yet makes three rows. Its last row has an empty city, which replaces
  // "Nowhere" with nothing, unlike a missing column. The second file has a blank line that makes
  // no row and a last row without a newline. In JSON, 7 and true become their text.
  for (const Case& c : std::vector<Case>{
           {"rows.csv",
            "\xEF\xBB\xBFname,city\r\n"
            "\"Smith, Jane\",\"Z\xC3\xBCrich\"\r\n"
            "\"say \"\"hi\"\"\",\"two\nlines\"\r\n"
            "\xE6\x9D\xB1,\n",
            {"Smith, Jane|Z\xC3\xBCrich", "say \"hi\"|two\nlines", "\xE6\x9D\xB1|"}},
           // A column the file leaves out keeps the environment's value.
           {"rows.csv", "name\nAda\n\nBob", {"Ada|Nowhere", "Bob|Nowhere"}},
           {"rows.json",
            R"([{"name":"Ann","city":"Oslo"},{"name":7,"city":true}])",
            {"Ann|Oslo", "7|true"}},
       }) {
    const std::string data = dir.write(c.file, c.content);
    // The server keeps its records across cases, so each case reads from where the last one
    // stopped: the first from 0, the second from 3, the third from 5.
    const std::size_t before = server.requests().size();
    auto r = run_cli({"run", path, "--env", "dev", "--data", data, "--reporter", "junit",
                      "--output", dir.file("r.xml")});
    EXPECT_EQ(r.exit_code, 0) << c.content << r.err;
    auto requests = server.requests();
    // Has to be an ASSERT, as the loop below indexes the records by the number of expected bodies.
    ASSERT_EQ(requests.size() - before, c.bodies.size()) << c.content;
    for (std::size_t i = 0; i < c.bodies.size(); ++i)
      EXPECT_EQ(requests[before + i].body, c.bodies[i]) << c.content;
    auto checked = check_junit(dir.file("r.xml"));
    ASSERT_EQ(checked.exit_code, 0) << checked.err;
    // Rows are numbered from 1, so the last suite carries the row count, for example "(row 3)" for
    // the first file.
    EXPECT_NE(
        checked.out.find("Data / send (row " + std::to_string(c.bodies.size()) + ") echo:0:0:0"),
        std::string::npos)
        << checked.out;
  }
}

TEST(CliReports, DataFilesThatCannotBeUsedAreRefusedBeforeAnythingIsSent) {
  LoopbackServer server(api);
  TestDir dir;
  const std::string path =
      dir.write("data.yaml", "formatVersion: 1\nname: Data\n" + requests_yaml(server) +
                                 "pipelines:\n- name: send\n  steps:\n  - request: echo\n");
  struct Case {
    std::string file;
    std::string content;
    std::string message;  // after "data file PATH"
  };
  for (const Case& c : std::vector<Case>{
           {"empty.csv", "", ": the file is empty: it needs a header line"},
           {"header.csv", "name,city\n", " has no rows"},
           {"ragged.csv", "name,city\na,b\nc\n", ": line 3: 1 fields where the header has 2"},
           {"open.csv", "name\n\"never closed\n", ": line 2: a quoted field is not closed"},
           {"after.csv", "name\n\"a\"b\n",
            ": line 2: a quoted field goes on after its closing quote"},
           {"twice.csv", "name,name\na,b\n", ": line 1: the header names 'name' twice"},
           {"object.json", R"({"name":"Ann"})",
            ": a JSON data file must be an array of objects, one per row, not an object"},
           {"strings.json", R"([{"name":"Ann"},"Bob"])", ": row 2 is a string, not an object"},
           {"none.json", "[]", " has no rows"},
           {"broken.json", "[{", ": not JSON: "},
           {"rows.txt", "name\nAnn\n", ": name it .csv or .json to say its format"},
       }) {
    const std::string data = dir.write(c.file, c.content);
    auto r = run_cli({"run", path, "--data", data});
    EXPECT_EQ(r.exit_code, 2) << c.file << r.err;
    // rfind with position 0 tests for a prefix. Text may follow it, which "not JSON: " relies on,
    // since the detail after it is left open.
    EXPECT_EQ(r.err.rfind("data file " + data + c.message, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  auto missing = run_cli({"run", path, "--data", dir.file("missing.csv")});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err.rfind("cannot read " + dir.file("missing.csv"), 0), 0u) << missing.err;
  std::filesystem::create_directory(dir.file("nothing"));
  auto empty = run_cli({"run", dir.file("nothing")});
  EXPECT_EQ(empty.exit_code, 2);
  EXPECT_EQ(empty.err, "no collections (*.yaml, *.yml) in " + dir.file("nothing") + "\n");
  // One count at the end covers every run above, since they share this server: a single request
  // sent by any of them would show here.
  EXPECT_EQ(server.requests().size(), 0u);
}

// A step that cannot be sent fails its run, which is reported; the runs after it still run.
TEST(CliReports, AStepThatCannotBeSentFailsItsRunAndTheRunGoesOn) {
  LoopbackServer server(api);
  // Takes the request but never answers, so the slow step can only end by the time limit given to
  // the run.
  LoopbackServer silent([](const RecordedRequest&) { return Reply::hang_forever(); });
  TestDir dir;
  const std::string path = dir.write(
      "t.yaml",
      "formatVersion: 1\nname: T\nrequests:\n"
      "- {name: slow, method: GET, url: '" +
          silent.url("/slow") + "'}\n- {name: ok, method: GET, url: '" + server.url("/ok") +
          "'}\npipelines:\n- name: first\n  steps:\n  - request: ok\n  - request: slow\n"
          "  - request: ok\n- name: second\n  steps:\n  - request: ok\n");
  auto r = run_cli({"run", path, "--timeout-request", "300", "--reporter", "junit", "--output",
                    dir.file("r.xml"), "--reporter", "cli"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err.rfind("T / first: HTTP request failed: ", 0), 0u) << r.err;
  EXPECT_NE(r.out.find("T / second\nok  200  "), std::string::npos) << r.out;
  // Of the four steps in both pipelines, the two that got an answer are counted. The slow one and
  // the one after it are not, and the run that broke off has a line of its own.
  EXPECT_NE(r.out.find("2 steps, 0 assertions, 0 failed\n1 run ended by an error\n"),
            std::string::npos)
      << r.out;
  auto checked = check_junit(dir.file("r.xml"));
  ASSERT_EQ(checked.exit_code, 0) << checked.err;
  // The slow step counts as an error and not as a failure, since no assertion was involved; the
  // step after it is skipped.
  EXPECT_NE(checked.out.find("T / first ok:0:0:0 slow:0:1:0 ok:0:0:1\nT / second ok:0:0:0\n"),
            std::string::npos)
      << checked.out;
}

// Runs the program on a pseudo-terminal and returns what it showed there.
std::string on_terminal(const std::vector<std::string>& argv, bool no_color) {
  int master = -1;
  // In the child, forkpty returns 0 with standard input, output and error already joined to the
  // new terminal, so the program sees a terminal where a pipe would show it none.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // Set or removed explicitly, so that a NO_COLOR in the environment of the test run cannot
    // decide the outcome.
    if (no_color)
      ::setenv("NO_COLOR", "1", 1);
    else
      ::unsetenv("NO_COLOR");
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which stay alive until execv replaces the
    // process.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer at the end of the list. It returns only on failure, and _exit
    // then ends the child without running the test program's own exit handlers.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  std::string out;
  char buf[4096];
  // Reading goes on until read gives 0 or an error; on Linux a terminal whose other side has
  // closed reports an error, which is the normal end here. Draining comes before waitpid, because
  // a child blocked on a full terminal buffer would never exit.
  ssize_t n;
  while ((n = ::read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  return out;
}

TEST(CliReports, ColourAndProgressOnlyOnATerminalWithoutNoColor) {
  LoopbackServer server(api);
  Suite suite(server);
  // execv does not search PATH, so the first argument has to be the program's path.
  const std::vector<std::string> argv = {CORVANE_CLI_PATH, "run", suite.a, "red"};
  const std::string coloured = on_terminal(argv, false);
  EXPECT_NE(coloured.find("\033[31mfailed\033[0m status equals 200, got 500"), std::string::npos)
      << coloured;
  EXPECT_NE(coloured.find("1/2 bad ..."), std::string::npos) << coloured;
  const std::string plain = on_terminal(argv, true);
  // Rules out only sequences that begin like the colour codes 30 to 37. Progress is still shown
  // with NO_COLOR set, as the last check expects, so other control sequences may occur.
  EXPECT_EQ(plain.find("\033[3"), std::string::npos) << plain;
  EXPECT_NE(plain.find("failed status equals 200, got 500"), std::string::npos) << plain;
  EXPECT_NE(plain.find("2/2 ok ..."), std::string::npos) << plain;
}

}  // namespace
}  // namespace corvane::desktop
