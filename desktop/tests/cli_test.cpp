/*
 * Starts the built command line tool as a child process and judges it from outside, by its exit
 * code, its two output streams and the files it leaves. Arguments are JSON, given on the command
 * line or, when the argument is "-", through standard input. Most tests go through one small
 * helper that runs the tool to its end. The tests about process limits start it under a changed
 * limit instead, and use a loopback server as the peer of the request it sends.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "corvane/schema/json.hpp"
#include "process.hpp"
#include "support/loopback_server.hpp"
#include "test_dir.hpp"

namespace corvane::desktop {
namespace {

using testing::run_process;
using testing::TestDir;

// Puts the program's path in front, so callers begin their list with the subcommand. The input
// text becomes the tool's standard input, which matters for calls that pass "-".
testing::ProcessResult cli(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), CORVANE_CLI_PATH);
  return run_process(args, input);
}

// The codes split failures in two: 1 when a well-formed command fails at its work, such as reading
// an absent file, and 2 when the call itself is wrong, such as an unknown command, a lacking
// argument or text that is not JSON.
TEST(Cli, ExitCodesAndStreamsFollowTheContract) {
  TestDir d;
  d.write("a.yaml", "formatVersion: 1\nname: A\n");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string out;
    // Compared as a prefix, because some messages go on with parser or usage details. An empty
    // prefix matches whatever was printed, so the successful rows do not check this stream.
    std::string err_prefix;
  };
  // Shared by two rows: arguments from the command line and from standard input must give the same
  // bytes, final newline included.
  std::string list_out = "[{\"path\":\"" + d.file("a.yaml") + "\",\"name\":\"A\"}]\n";
  for (const Case& c : std::vector<Case>{
           {{"call", "list_collections", "{\"dir\":\"" + d.path() + "\"}"}, "", 0, list_out, ""},
           {{"call", "list_collections", "-"}, "{\"dir\":\"" + d.path() + "\"}", 0, list_out, ""},
           {{"call", "read_collection", "{\"path\":\"" + d.file("no.yaml") + "\"}"},
            "",
            1,
            "",
            "cannot read " + d.file("no.yaml") + ": No such file or directory\n"},
           {{"call", "list_collections"},
            "",
            2,
            "",
            "invalid args `dir` for command `list_collections`"},
           {{"call", "List_collections", "{}"}, "", 2, "", "command List_collections not found\n"},
           {{"call", "list_collections", "{not json"}, "", 2, "", "invalid arguments"},
           {{"bogus"}, "", 2, "", "Usage:"},
           // The window shell's form of an error, for callers that act on its kind.
           {{"call", "--json-errors", "read_collection",
             "{\"path\":\"" + d.file("no.yaml") + "\"}"},
            "",
            1,
            "",
            "{\"kind\":\"not_found\",\"message\":\"cannot read " + d.file("no.yaml") +
                ": No such file or directory\"}\n"},
           {{"call", "--json-errors", "list_collections"},
            "",
            2,
            "",
            "{\"kind\":\"invalid_args\",\"message\":\"invalid args `dir`"},
           {{"call", "--json-errors", "nope", "{}"},
            "",
            2,
            "",
            "{\"kind\":\"unknown_command\",\"message\":\"command nope not found\"}\n"},
       }) {
    auto r = cli(c.args, c.input);
    EXPECT_EQ(r.exit_code, c.code) << c.args[1] << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << c.args[1] << ": " << r.err;
  }
}

// The JSON form of a collection refuses a repeated field as its YAML form does, and nothing is
// written: with the last value winning, a user's edit in the first would have been dropped.
TEST(Cli, RepeatedKeysInArgumentsAreRefusedAndNothingIsWritten) {
  TestDir d;
  const std::string path = d.write("requests.yaml", "formatVersion: 1\nname: keep\n");
  // Building this message also creates twice.yaml, since the write supplies the path in the middle
  // of it. It therefore has to stand before the read below.
  const std::string yaml_message = "invalid collection " +
                                   d.write("twice.yaml", "formatVersion: 1\nname: a\nname: b\n") +
                                   ": duplicate field `name` at line 3 column 1\n";
  auto yaml = cli({"call", "read_collection", "{\"path\":\"" + d.file("twice.yaml") + "\"}"});
  EXPECT_EQ(yaml.err, yaml_message);
  // Leaves both objects open after a comma, so each case adds its repeated member and closes them
  // with "}}".
  const std::string head =
      "{\"path\":\"" + path + "\",\"collection\":{\"formatVersion\":1,\"name\":\"x\",";
  // The repeats sit at three depths: inside a request, at the top of the collection, and in the
  // variables map, whose keys are free.
  const std::pair<std::string, std::string> cases[] = {
      {head + "\"requests\":[{\"name\":\"a\",\"method\":\"GET\",\"url\":\"u\",\"url\":\"v\"}]}}",
       "url"},
      {head + "\"name\":\"y\"}}", "name"},
      {head + "\"environments\":[{\"name\":\"e\",\"variables\":{\"k\":\"1\",\"k\":\"2\"}}]}}", "k"},
  };
  for (const auto& [args, key] : cases) {
    auto r = cli({"call", "write_collection", "-"}, args);
    EXPECT_EQ(r.exit_code, 2) << args;
    const std::string column = std::to_string(args.rfind("\"" + key + "\"") + 1);
    EXPECT_EQ(r.err, "invalid arguments for command write_collection: duplicate field `" + key +
                         "` at line 1 column " + column + "\n");
    EXPECT_EQ(testing::slurp(path), "formatVersion: 1\nname: keep\n");
  }
}

TEST(Cli, HelpListsTheCommands) {
  // Help that was asked for goes to standard output with code 0, while the usage text after a
  // wrong subcommand goes to the error stream with code 2.
  auto r = cli({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  for (auto name : {"list_collections", "read_collection", "write_collection"}) {
    EXPECT_NE(r.out.find(name), std::string::npos) << name;
  }
}

// Calls in flight hold sockets; the tool starts with the soft limit of open files raised to the
// hard one.
TEST(Cli, RaisesTheOpenFileLimit) {
  // A server that does not answer keeps the tool waiting, which leaves time to look at its limits.
  corvane::testing::LoopbackServer server(
      [](const auto&) { return corvane::testing::Reply::hang_forever(); });
  std::string args = "{\"method\":\"GET\",\"url\":\"" + server.url() +
                     "\",\"query\":{},\"headers\":{},\"envVariables\":{}}";
  // Forked by hand because the limit has to be set between fork and exec, and the process id is
  // needed to find its entry under /proc.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The soft limit is 64 and the hard one 4096. Both survive the exec, so a soft limit of 4096
    // seen later must have been raised by the tool itself.
    rlimit low{64, 4096};
    ::setrlimit(RLIMIT_NOFILE, &low);
    ::execl(CORVANE_CLI_PATH, CORVANE_CLI_PATH, "call", "send_request", args.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The call hangs, so the tool is still there to be looked at once the server sees its request.
  for (int i = 0; i < 500 && server.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // This has to be read before the kill, while the process still exists. The wait above gives up
  // after 500 rounds of 10 ms, about 5 seconds.
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line, open_files;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) == 0) open_files = line;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Checked after the child is killed and reaped, so that a failed assertion does not leave it
  // running.
  ASSERT_FALSE(server.requests().empty());
  // Behind the label the line holds the soft limit, the hard limit and the unit, separated by
  // spaces, so the first two words are the ones wanted.
  std::istringstream fields(open_files.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "4096") << open_files;
  EXPECT_EQ(hard, "4096") << open_files;
}

// The readers recurse once per nesting level, up to their limit; a shell's small soft stack limit
// must not turn a deep argument or document into a crash.
TEST(Cli, DeepNestingReadsUnderASmallStackLimit) {
  corvane::testing::LoopbackServer server(
      [](const auto&) { return corvane::testing::Reply::http(200, {}, "ok"); });
  TestDir d;
  // Ten levels under the JSON limit leaves room for the object around the nested value. The
  // document gets 20 more, which puts it past that same number and makes its reader refuse it.
  const std::size_t deep = schema::kMaxJsonDepth - 10;
  const std::string nested = std::string(deep, '[') + std::string(deep, ']');
  d.write("deep.yaml", "formatVersion: 1\nname: A\nx: " + std::string(deep + 20, '[') +
                           std::string(deep + 20, ']') + "\n");
  struct Case {
    std::string command;
    std::string args;
    int code;
    std::string out_prefix;
    std::string err_part;
  };
  for (const Case& c : std::vector<Case>{
           {"send_request",
            "{\"method\":\"GET\",\"url\":\"" + server.url() +
                "\",\"query\":{},\"headers\":{},\"envVariables\":{},\"unused\":" + nested + "}",
            0, "{\"status\":200,", ""},
           {"read_collection", "{\"path\":\"" + d.file("deep.yaml") + "\"}", 1, "",
            "nesting deeper than 10000 levels"},
       }) {
    // The shell lowers its own soft stack limit to 1024 KiB and then replaces itself with the
    // tool, which inherits the limit. The tool's path arrives as $0 and the words after it as $@.
    auto r = testing::run_process({"/bin/sh", "-c", "ulimit -S -s 1024 && exec \"$0\" \"$@\"",
                                   CORVANE_CLI_PATH, "call", c.command, "-"},
                                  c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.command << ": " << r.err;
    EXPECT_EQ(r.out.rfind(c.out_prefix, 0), 0u) << c.command << ": " << r.out;
    // An empty part is found in any text, so the successful case makes no demand on the error
    // stream.
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.command << ": " << r.err;
  }
}

}  // namespace
}  // namespace corvane::desktop
