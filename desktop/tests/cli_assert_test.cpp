/*
 * Runs the command-line program as a child process on a small collection and checks how assertion
 * results reach its exit status and its output. A loopback server gives fixed answers, so the
 * outcome of each assertion is known beforehand. One collection holds a pipeline that passes and
 * one that fails, and a table of cases runs them with the text to look for.
 */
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

// Any target but /login gets the 500, so the health request always fails its status check while
// its body stays predictable.
Reply api(const RecordedRequest& r) {
  if (r.target == "/login")
    return Reply::http(200, {{"Content-Type", "application/json"}}, R"({"token":"t.1"})");
  return Reply::http(500, {}, "down");
}

TEST(CliRun, AssertionsDecideTheExitStatusAndAreReported) {
  LoopbackServer server(api);
  testing::TestDir dir;
  const std::string path = dir.write(
      "ci.yaml",
      "formatVersion: 1\nname: CI\nrequests:\n"
      "- {name: login, method: POST, url: '" +
          server.url("/login") +
          "'}\n"
          "- {name: health, method: GET, url: '" +
          server.url("/health") +
          "'}\n"
          "pipelines:\n"
          "- name: good\n  steps:\n  - request: login\n    assert:\n"
          "    - {from: status, equals: '200'}\n"
          "    - {from: body, path: token, matches: '^[a-z0-9.]+$'}\n"
          "    - {from: header, path: Content-Type, contains: json}\n"
          "- name: bad\n  steps:\n  - request: health\n    assert:\n"
          "    - {from: status, lessThan: '500'}\n    - {from: body, equals: down}\n"
          "  - request: login\n    assert:\n    - {from: body, path: nope, exists: true}\n");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> lines;  // each must appear in the output
  };
  // In "bad", health answers 500, which is not less than 500, but its body equals down; login then
  // has no path nope. That makes 2 failures out of 3, and the count of 2 steps shows that the run
  // went on after the first failure.
  for (const Case& c : std::vector<Case>{
           {{"run", path, "good"}, 0, {"1 steps, 3 assertions, 0 failed\n"}},
           {{"run", path, "bad"},
            1,
            {"  failed status lessThan 500, got 500\n",
             "  failed body nope exists true, got path 'nope' not found in body\n",
             "2 steps, 3 assertions, 2 failed\n"}},
           {{"run", "--json", path, "bad"}, 1, {"\"passed\":false"}},
       }) {
    // The case is const, so its arguments are copied before the program path goes in front.
    auto r = testing::run_process([&] {
      auto args = c.args;
      args.insert(args.begin(), CORVANE_CLI_PATH);
      return args;
    }());
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    for (const auto& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    // The output is captured and not shown on a terminal, so no escape sequence may appear in it.
    EXPECT_EQ(r.out.find("\033["), std::string::npos) << "colour without a terminal";
  }
}

}  // namespace
}  // namespace corvane::desktop
