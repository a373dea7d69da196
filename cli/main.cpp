// corvane-cli: the core's commands without a window, for scripts, CI, tests and benchmarks.

#include <cstdio>
#include <future>
#include <iostream>
#include <iterator>
#include <string>

#include "corvane/desktop/dispatcher.hpp"

namespace {

using corvane::desktop::CommandReply;
using corvane::schema::Json;

constexpr int kExitOk = 0;
constexpr int kExitCommandError = 1;
constexpr int kExitUsage = 2;

void print_help(std::FILE* out) {
  std::fprintf(out,
               "Usage: corvane-cli call COMMAND [ARGS]\n"
               "\n"
               "Runs one command of the Corvane core and prints its result as compact JSON.\n"
               "ARGS is the JSON object of the command's arguments (default {}); '-' reads it\n"
               "from standard input.\n"
               "\n"
               "Exit status: 0 success, 1 the command's error (its text on standard error),\n"
               "2 unknown command or arguments that cannot be decoded.\n"
               "\n"
               "Commands:\n");
  for (const auto& c : corvane::desktop::command_table()) {
    std::fprintf(out, "  %-24s %s\n", std::string(c.name).c_str(),
                 c.mode == corvane::desktop::CommandMode::Sync ? "synchronous" : "asynchronous");
  }
}

int call(const std::string& name, const std::string& args_text) {
  auto args = corvane::schema::parse_json(args_text);
  if (!args) {
    std::fprintf(stderr, "invalid arguments for command %s: %s\n", name.c_str(), args.error().c_str());
    return kExitUsage;
  }
  std::promise<CommandReply> promise;
  auto future = promise.get_future();
  bool handled = corvane::desktop::dispatch(name, std::move(args).value(), [&promise](CommandReply r) {
    promise.set_value(std::move(r));
  });
  if (!handled) {
    std::fprintf(stderr, "%s\n", corvane::desktop::command_not_found(name).c_str());
    return kExitUsage;
  }
  CommandReply reply = future.get();
  switch (reply.kind) {
    case CommandReply::Kind::Ok:
      std::fwrite(reply.text.data(), 1, reply.text.size(), stdout);
      std::fputc('\n', stdout);
      return std::fflush(stdout) == 0 ? kExitOk : kExitCommandError;
    case CommandReply::Kind::Error:
      std::fprintf(stderr, "%s\n", reply.text.c_str());
      return kExitCommandError;
    case CommandReply::Kind::InvalidArgs:
      std::fprintf(stderr, "%s\n", reply.text.c_str());
      return kExitUsage;
  }
  return kExitCommandError;
}

}  // namespace

int main(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h" || first == "help") {
    print_help(stdout);
    return kExitOk;
  }
  if (first == "call" && (argc == 3 || argc == 4)) {
    std::string args_text = argc == 4 ? argv[3] : "{}";
    if (args_text == "-") {
      args_text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    return call(argv[2], args_text);
  }
  print_help(stderr);
  return kExitUsage;
}
