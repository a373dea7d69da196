// corvane-cli: the core's commands without a window, for scripts, CI, tests and benchmarks.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/desktop/dispatcher.hpp"
#include "corvane/desktop/runtime.hpp"
#include "corvane/engine/http_client.hpp"
#include "corvane/schema/json_unique.hpp"
#include "corvane/schema/yaml_value.hpp"
#include "fs/files.hpp"

namespace {

using corvane::desktop::CommandReply;
using corvane::schema::Json;

constexpr int kExitOk = 0;
constexpr int kExitCommandError = 1;
constexpr int kExitUsage = 2;

void print_help(std::FILE* out) {
  std::fprintf(
      out,
      "Usage: corvane-cli call [--json-errors] COMMAND [ARGS]\n"
      "       corvane-cli run COLLECTION PIPELINE [--env NAME] [--var NAME=VALUE]... [--json]\n"
      "                       [--cookie-jar FILE] [-b|--cookie FILE]\n"
      "       corvane-cli list requests|environments|pipelines COLLECTION\n"
      "       corvane-cli --version | --help\n"
      "\n"
      "call runs one command of the Corvane core and prints its result as compact JSON.\n"
      "ARGS is the JSON object of the command's arguments (default {}); '-' reads it\n"
      "from standard input. --json-errors prints a command's error as\n"
      "{\"kind\",\"message\"} JSON instead of the text alone.\n"
      "\n"
      "run runs a pipeline of a collection document, starting from the variables of the\n"
      "environment NAME of that collection (if given) and the --var values on top, and\n"
      "prints one line per step: request, status, duration, extracted variables, then\n"
      "each failed assertion with what was expected and what came, and a summary.\n"
      "--json prints the whole run result as JSON instead. A failed assertion makes\n"
      "the exit status 1.\n"
      "The steps share one cookie store: --cookie-jar FILE starts it from FILE (Netscape\n"
      "format, as curl writes it; a missing FILE is an empty jar) and writes it back after\n"
      "the run; -b/--cookie FILE only reads FILE.\n"
      "\n"
      "list prints the names of the requests, environments or pipelines of a collection\n"
      "document, one a line.\n"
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

// A step's assertion results; a step without assertions carries none.
const Json::Array& assertions_of(const Json& step) {
  static const Json::Array none;
  const Json* found = step.find("assertions");
  return found != nullptr && found->is_array() ? found->as_array() : none;
}

// Runs a command through the dispatcher and waits for its reply; nullopt for an unknown name.
std::optional<CommandReply> dispatch_and_wait(const std::string& name, Json args) {
  std::promise<CommandReply> promise;
  auto future = promise.get_future();
  bool handled = corvane::desktop::dispatch(
      name, std::move(args), [&promise](CommandReply r) { promise.set_value(std::move(r)); });
  if (!handled) return std::nullopt;
  return future.get();
}

int call(const std::string& name, const std::string& args_text, bool json_errors) {
  auto print_error = [json_errors](const CommandReply& r) {
    std::fprintf(stderr, "%s\n", (json_errors ? r.error_json() : r.text).c_str());
  };
  // A repeated key would otherwise let its last value win unseen, dropping the first.
  auto args = corvane::schema::parse_json_unique_keys(args_text);
  if (!args) {
    print_error(
        CommandReply::invalid_args("invalid arguments for command " + name + ": " + args.error()));
    return kExitUsage;
  }
  auto replied = dispatch_and_wait(name, std::move(args).value());
  if (!replied) {
    print_error(CommandReply::error(corvane::schema::ErrorKind::UnknownCommand,
                                    corvane::desktop::command_not_found(name)));
    return kExitUsage;
  }
  CommandReply reply = std::move(*replied);
  switch (reply.kind) {
    case CommandReply::Kind::Ok:
      std::fwrite(reply.text.data(), 1, reply.text.size(), stdout);
      std::fputc('\n', stdout);
      return std::fflush(stdout) == 0 ? kExitOk : kExitCommandError;
    case CommandReply::Kind::Error:
      print_error(reply);
      return kExitCommandError;
    case CommandReply::Kind::InvalidArgs:
      print_error(reply);
      return kExitUsage;
  }
  return kExitCommandError;
}

struct RunOptions {
  std::string collection;
  std::string pipeline;
  std::optional<std::string> env;
  std::vector<std::pair<std::string, std::string>> vars;
  bool json = false;
  std::optional<std::string> cookie_jar;   // read, then written back
  std::optional<std::string> cookie_file;  // read only
};

std::optional<RunOptions> parse_run_options(int argc, char** argv) {
  RunOptions o;
  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--json") {
      o.json = true;
    } else if (arg == "--cookie-jar" && i + 1 < argc) {
      o.cookie_jar = argv[++i];
    } else if ((arg == "--cookie" || arg == "-b") && i + 1 < argc) {
      o.cookie_file = argv[++i];
    } else if (arg == "--env" && i + 1 < argc) {
      o.env = argv[++i];
    } else if (arg == "--var" && i + 1 < argc) {
      std::string_view pair = argv[++i];
      auto eq = pair.find('=');
      if (eq == std::string_view::npos || eq == 0) return std::nullopt;
      o.vars.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    } else if (arg.substr(0, 2) == "--") {
      return std::nullopt;
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() != 2) return std::nullopt;
  o.collection = positional[0];
  o.pipeline = positional[1];
  return o;
}

int fail(const CommandReply& reply) {
  std::fprintf(stderr, "%s\n", reply.text.c_str());
  return reply.kind == CommandReply::Kind::InvalidArgs ? kExitUsage : kExitCommandError;
}

// The cookie files of a run, one after the other: a jar file that is not there yet is empty.
corvane::schema::Result<std::string> read_cookies(const RunOptions& o) {
  std::string jar;
  for (const auto* path : {&o.cookie_file, &o.cookie_jar}) {
    if (!*path) continue;
    auto text = corvane::desktop::fs::read_file(**path, std::size_t{64} << 20);
    if (!text) {
      if (path == &o.cookie_jar && text.error().kind == corvane::schema::ErrorKind::NotFound)
        continue;
      return corvane::schema::err("cannot read " + **path + ": " + text.error().text);
    }
    jar += *text;
    jar.push_back('\n');
  }
  return jar;
}

// The friendly runner for scripts and CI: variables of one environment of the collection, then
// the --var values, then the pipeline through the core's run_pipeline command.
int run(const RunOptions& o) {
  Json variables = Json::object();
  if (o.env) {
    auto collection = dispatch_and_wait("read_collection", Json::object({{"path", o.collection}}));
    if (collection->kind != CommandReply::Kind::Ok) return fail(*collection);
    auto document = corvane::schema::parse_json(collection->text);
    const Json* found = nullptr;
    if (document) {
      if (const Json* envs = document->find("environments"); envs != nullptr && envs->is_array()) {
        for (const auto& e : envs->as_array()) {
          const Json* name = e.find("name");
          if (name != nullptr && name->is_string() && name->as_string() == *o.env) {
            found = &e;
            break;
          }
        }
      }
    }
    if (found == nullptr) {
      std::fprintf(stderr, "environment '%s' not found in %s\n", o.env->c_str(),
                   o.collection.c_str());
      return kExitCommandError;
    }
    if (const Json* vars = found->find("variables"); vars != nullptr && vars->is_object())
      variables = *vars;
  }
  for (const auto& [name, value] : o.vars) variables.set(name, value);

  Json args = Json::object({{"collectionPath", o.collection},
                            {"pipelineName", o.pipeline},
                            {"envVariables", variables}});
  if (o.cookie_jar || o.cookie_file) {
    auto jar = read_cookies(o);
    if (!jar) {
      std::fprintf(stderr, "%s\n", jar.error().c_str());
      return kExitCommandError;
    }
    args.set("cookieJar", std::move(*jar));
  }
  auto reply = dispatch_and_wait("run_pipeline", std::move(args));
  if (reply->kind != CommandReply::Kind::Ok) return fail(*reply);
  if (o.cookie_jar) {
    auto result = corvane::schema::parse_json(reply->text);
    const Json* jar = result ? result->find("cookieJar") : nullptr;
    if (jar == nullptr || !jar->is_string()) return kExitCommandError;
    auto written = corvane::desktop::fs::write_file_atomic(*o.cookie_jar, jar->as_string());
    if (!written) {
      std::fprintf(stderr, "cannot write %s: %s\n", o.cookie_jar->c_str(),
                   written.error().text.c_str());
      return kExitCommandError;
    }
  }
  auto result = corvane::schema::parse_json(reply->text);
  if (!result) return kExitCommandError;
  std::size_t steps = 0;
  std::size_t assertions = 0;
  std::size_t failed = 0;
  for (const auto& step : result->find("steps")->as_array()) {
    ++steps;
    for (const auto& a : assertions_of(step)) {
      ++assertions;
      if (!a.find("passed")->as_bool()) ++failed;
    }
  }
  const int status = failed == 0 ? kExitOk : kExitCommandError;
  if (o.json) {
    std::fwrite(reply->text.data(), 1, reply->text.size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? status : kExitCommandError;
  }
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = isatty(STDOUT_FILENO) != 0 && (no_color == nullptr || *no_color == '\0');
  for (const auto& step : result->find("steps")->as_array()) {
    std::string line = step.find("requestName")->as_string();
    line += "  " + corvane::schema::to_json(*step.find("status"));
    line += "  " + corvane::schema::to_json(*step.find("durationMs")) + " ms";
    const auto& extracted = step.find("extracted")->as_object();
    if (!extracted.empty()) {
      line += "  extracted:";
      bool first = true;
      for (const auto& m : extracted) {
        line += first ? " " : ", ";
        line += m.key;
        first = false;
      }
    }
    std::printf("%s\n", line.c_str());
    for (const auto& a : assertions_of(step)) {
      if (a.find("passed")->as_bool()) continue;
      std::printf("  %sfailed%s %s %s %s, got %s\n", colour ? "\033[31m" : "",
                  colour ? "\033[0m" : "", a.find("source")->as_string().c_str(),
                  a.find("test")->as_string().c_str(), a.find("expected")->as_string().c_str(),
                  a.find("actual")->as_string().c_str());
    }
  }
  std::printf("%zu steps, %zu assertions, %zu failed\n", steps, assertions, failed);
  return std::fflush(stdout) == 0 ? status : kExitCommandError;
}

// The names of one list of a collection document, one a line (the shell completions read these).
int list_names(const std::string& list, const std::string& path) {
  auto reply = dispatch_and_wait("read_collection", Json::object({{"path", path}}));
  if (reply->kind != CommandReply::Kind::Ok) return fail(*reply);
  auto document = corvane::schema::parse_json(reply->text);
  if (!document) return kExitCommandError;
  if (const Json* items = document->find(list); items != nullptr && items->is_array()) {
    for (const auto& item : items->as_array()) {
      const Json* name = item.find("name");
      if (name != nullptr && name->is_string()) std::printf("%s\n", name->as_string().c_str());
    }
  }
  return std::fflush(stdout) == 0 ? kExitOk : kExitCommandError;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::desktop::raise_open_file_limit();
  std::string first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h" || first == "help") {
    print_help(stdout);
    return kExitOk;
  }
  if (first == "--version" && argc == 2) {
    std::printf("corvane-cli %s\n%s\n%s\n", CORVANE_APP_VERSION,
                corvane::engine::curl_version_text().c_str(),
                corvane::schema::yaml_library_version_text().c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitCommandError;
  }
  const bool json_errors = argc > 2 && std::string_view(argv[2]) == "--json-errors";
  const int rest = json_errors ? 3 : 2;
  if (first == "call" && (argc == rest + 1 || argc == rest + 2)) {
    std::string args_text = argc == rest + 2 ? argv[rest + 1] : "{}";
    if (args_text == "-") {
      args_text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    return call(argv[rest], args_text, json_errors);
  }
  if (first == "list" && argc == 4) {
    std::string_view list = argv[2];
    if (list == "requests" || list == "environments" || list == "pipelines")
      return list_names(argv[2], argv[3]);
  }
  if (first == "run") {
    if (auto options = parse_run_options(argc, argv)) return run(*options);
  }
  print_help(stderr);
  return kExitUsage;
}
