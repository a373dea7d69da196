// corvane-cli: the core's commands without a window, for scripts, CI, tests and benchmarks.

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/desktop/dispatcher.hpp"
#include "corvane/desktop/runtime.hpp"
#include "corvane/desktop/secrets.hpp"
#include "corvane/engine/http_client.hpp"
#include "corvane/schema/json_unique.hpp"
#include "corvane/schema/yaml_value.hpp"
#include "fs/files.hpp"
#include "run_secrets.hpp"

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
      "       corvane-cli run COLLECTION PIPELINE [--env NAME] [--var NAME=VALUE]...\n"
      "                       [--secret NAME=VALUE]... [--json]\n"
      "                       [--cookie-jar FILE] [-b|--cookie FILE] [TRANSFER OPTIONS]\n"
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
      "The environment's secrets (values kept out of the file) come from --secret\n"
      "NAME=VALUE or the variable CORVANE_SECRET_<NAME> (characters other than letters,\n"
      "digits and '_' as '_'); a secret without a value stops the run with status 2.\n"
      "The steps share one cookie store: --cookie-jar FILE starts it from FILE (Netscape\n"
      "format, as curl writes it; a missing FILE is an empty jar) and writes it back after\n"
      "the run; -b/--cookie FILE only reads FILE.\n"
      "\n"
      "Transfer options of run, named as curl names them:\n"
      "  --cacert FILE           also trust the CAs of this PEM file (repeatable)\n"
      "  --capath DIR            also trust the CAs of this hashed folder\n"
      "  --ca-native             also trust the operating system's certificate store\n"
      "  -k, --insecure          do not verify the server's certificate (warns)\n"
      "  --cert FILE[:PASS]      client certificate (PEM, or PKCS#12 with --cert-type P12)\n"
      "  --key FILE              its private key, when not in the certificate file\n"
      "  --cert-type PEM|P12     the certificate file's type (PEM)\n"
      "  --pass PASS             the key's passphrase (or CORVANE_CERT_PASSPHRASE)\n"
      "  --proxy URL             http://, https://, socks5:// or socks5h:// proxy\n"
      "  --noproxy LIST          hosts that go direct, comma-separated\n"
      "  --http1.1, --http2, --http2-prior-knowledge   the HTTP version (HTTP/1.1)\n"
      "  --connect-timeout SECS  time limit for connecting (none)\n"
      "  -m, --max-time SECS     time limit for each whole request (none)\n"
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
  std::vector<std::pair<std::string, std::string>> secrets;
  bool json = false;
  std::optional<std::string> cookie_jar;   // read, then written back
  std::optional<std::string> cookie_file;  // read only
  Json network = Json::object();
  bool insecure = false;
};

// "FILE:PASS" as curl splits it: at the first colon not escaped by a backslash ("\:" is a colon
// of the file name).
std::pair<std::string, std::optional<std::string>> split_cert(std::string_view text) {
  std::string file;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ':') {
      file += ':';
      ++i;
    } else if (text[i] == ':' &&
               !(i == 1 && text.size() > 2 && (text[2] == '\\' || text[2] == '/'))) {
      return {file, std::string(text.substr(i + 1))};
    } else {
      file += text[i];
    }
  }
  return {file, std::nullopt};
}

// Seconds as curl takes them ("2", "0.5") to whole milliseconds; nullopt when not a number.
std::optional<std::uint64_t> seconds_to_ms(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string owned(text);
  char* end = nullptr;
  double seconds = std::strtod(owned.c_str(), &end);
  if (end != owned.c_str() + owned.size() || !(seconds >= 0) || seconds > 1e9) return std::nullopt;
  return static_cast<std::uint64_t>(seconds * 1000 + 0.5);
}

// Reads one transfer option at argv[i] (advancing past its value); false when argv[i] is none.
// A bad value is reported in error.
bool parse_transfer_option(int argc, char** argv, int& i, RunOptions& o, std::string& error,
                           Json& cert) {
  std::string_view arg = argv[i];
  auto value = [&]() -> std::optional<std::string> {
    if (i + 1 >= argc) {
      error = std::string(arg) + " needs a value";
      return std::nullopt;
    }
    return std::string(argv[++i]);
  };
  Json& n = o.network;
  if (arg == "-k" || arg == "--insecure") {
    n.set("verifyTls", false);
    o.insecure = true;
  } else if (arg == "--ca-native") {
    n.set("trustSystem", true);
  } else if (arg == "--http2") {
    n.set("httpVersion", "2");
  } else if (arg == "--http1.1") {
    n.set("httpVersion", "1.1");
  } else if (arg == "--http2-prior-knowledge") {
    n.set("httpVersion", "2-prior-knowledge");
  } else if (arg == "--cacert" || arg == "--capath" || arg == "--proxy" || arg == "--noproxy" ||
             arg == "--cert" || arg == "--key" || arg == "--cert-type" || arg == "--pass" ||
             arg == "--connect-timeout" || arg == "--max-time" || arg == "-m") {
    auto v = value();
    if (!v) return true;
    if (arg == "--cacert") {
      if (n.find("caFiles") == nullptr) n.set("caFiles", Json::array());
      Json files = *n.find("caFiles");
      files.push_back(*v);
      n.set("caFiles", std::move(files));
    } else if (arg == "--capath") {
      n.set("caPath", *v);
    } else if (arg == "--proxy") {
      n.set("proxy", v->empty() ? "none" : "manual");
      if (!v->empty()) n.set("proxyUrl", *v);
    } else if (arg == "--noproxy") {
      n.set("noProxy", *v);
    } else if (arg == "--cert") {
      auto [file, pass] = split_cert(*v);
      cert.set("certFile", file);
      if (pass) cert.set("passphrase", *pass);
    } else if (arg == "--key") {
      cert.set("keyFile", *v);
    } else if (arg == "--pass") {
      cert.set("passphrase", *v);
    } else if (arg == "--cert-type") {
      std::string type = *v;
      for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (type != "pem" && type != "p12") {
        error = "--cert-type must be PEM or P12, not " + *v;
        return true;
      }
      cert.set("certType", type);
    } else {
      auto ms = seconds_to_ms(*v);
      if (!ms) {
        error = std::string(arg) + " takes seconds, not " + *v;
        return true;
      }
      n.set(arg == "--connect-timeout" ? "connectTimeoutMs" : "timeoutMs",
            static_cast<unsigned long long>(*ms));
    }
  } else {
    return false;
  }
  return true;
}

std::optional<RunOptions> parse_run_options(int argc, char** argv) {
  RunOptions o;
  std::vector<std::string> positional;
  Json cert = Json::object();
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string error;
    if (parse_transfer_option(argc, argv, i, o, error, cert)) {
      if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return std::nullopt;
      }
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--cookie-jar" && i + 1 < argc) {
      o.cookie_jar = argv[++i];
    } else if ((arg == "--cookie" || arg == "-b") && i + 1 < argc) {
      o.cookie_file = argv[++i];
    } else if (arg == "--env" && i + 1 < argc) {
      o.env = argv[++i];
    } else if ((arg == "--var" || arg == "--secret") && i + 1 < argc) {
      std::string_view pair = argv[++i];
      auto eq = pair.find('=');
      if (eq == std::string_view::npos || eq == 0) return std::nullopt;
      (arg == "--var" ? o.vars : o.secrets)
          .emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    } else if (arg.substr(0, 2) == "--") {
      return std::nullopt;
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() != 2) return std::nullopt;
  if (cert.find("certFile") != nullptr) {
    if (cert.find("passphrase") == nullptr) {
      if (const char* pass = std::getenv("CORVANE_CERT_PASSPHRASE")) cert.set("passphrase", pass);
    }
    // The command line has one certificate, for whichever host the pipeline calls.
    cert.set("host", "*");
    Json certs = Json::array();
    certs.push_back(std::move(cert));
    o.network.set("clientCerts", std::move(certs));
  } else if (!cert.as_object().empty()) {
    std::fprintf(stderr, "--key, --pass and --cert-type need --cert\n");
    return std::nullopt;
  }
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
    std::vector<std::string> secret_names;
    if (const Json* names = found->find("secrets"); names != nullptr && names->is_array()) {
      for (const auto& name : names->as_array()) secret_names.push_back(name.as_string());
    }
    auto secrets = corvane::cli::run_secrets(*o.env, secret_names);
    if (!secrets) {
      std::fprintf(stderr, "%s\n", secrets.error().c_str());
      return kExitUsage;
    }
    for (const auto& [name, value] : *secrets) variables.set(name, value);
  }
  for (const auto& [name, value] : o.vars) variables.set(name, value);

  if (o.insecure) {
    std::fprintf(stderr,
                 "warning: TLS certificate verification is off (-k/--insecure): any server can "
                 "pose as the one you called\n");
  }
  Json args = Json::object({{"collectionPath", o.collection},
                            {"pipelineName", o.pipeline},
                            {"envVariables", variables}});
  if (!o.network.as_object().empty()) args.set("network", o.network);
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
    if (auto options = parse_run_options(argc, argv)) {
      auto secrets = std::make_shared<corvane::desktop::ProvidedSecrets>(environ);
      for (const auto& [name, value] : options->secrets) secrets->provide(name, value);
      corvane::desktop::set_secret_store(std::move(secrets));
      return run(*options);
    }
  }
  print_help(stderr);
  return kExitUsage;
}
