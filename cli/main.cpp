// corvane-cli: the core's commands without a window, for scripts, CI, tests and benchmarks.

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/network.hpp"
#include "commands/oauth.hpp"
#include "commands/pipeline.hpp"
#include "corvane/desktop/dispatcher.hpp"
#include "corvane/desktop/runtime.hpp"
#include "corvane/desktop/secrets.hpp"
#include "corvane/engine/http_client.hpp"
#include "corvane/schema/files.hpp"
#include "corvane/schema/json_unique.hpp"
#include "corvane/schema/yaml_value.hpp"
#include "data_rows.hpp"
#include "reports.hpp"
#include "run_secrets.hpp"
#include "step_files.hpp"

namespace {

using corvane::desktop::CommandReply;
using corvane::schema::Json;
namespace schema = corvane::schema;

// The help text below and the scripts that call this program rely on these numbers, so a change
// here has to be made there too.
constexpr int kExitOk = 0;
constexpr int kExitCommandError = 1;
constexpr int kExitUsage = 2;

void print_help(std::FILE* out) {
  std::fprintf(
      out,
      "Usage: corvane-cli call [--json-errors] COMMAND [ARGS]\n"
      "       corvane-cli run COLLECTION [PIPELINE] | DIR [--env NAME] [--var NAME=VALUE]...\n"
      "                       [--secret NAME=VALUE]...\n"
      "                       [--reporter cli|json|junit [--output FILE]]... [--json]\n"
      "                       [--output-dir DIR]\n"
      "                       [--data FILE.csv|FILE.json | --iterations N] [--bail]\n"
      "                       [--timeout-request MS] [--cookie-jar FILE] [-b|--cookie FILE]\n"
      "                       [TRANSFER OPTIONS]\n"
      "       corvane-cli list requests|environments|pipelines COLLECTION\n"
      "       corvane-cli --version | --help\n"
      "\n"
      "call runs one command of the Corvane core and prints its result as compact JSON.\n"
      "ARGS is the JSON object of the command's arguments (default {}); '-' reads it\n"
      "from standard input. --json-errors prints a command's error as\n"
      "{\"kind\",\"message\"} JSON instead of the text alone.\n"
      "\n"
      "run runs a pipeline of a collection document (without PIPELINE: each of its\n"
      "pipelines in order; with a folder DIR: each collection of that folder, by file\n"
      "name), starting from the variables of the environment NAME of that collection\n"
      "(if given), a data row's values over them, and the --var values on top. It\n"
      "prints one line per step: request, status, duration, extracted variables, then\n"
      "each failed assertion with what was expected and what came, and a summary\n"
      "\"N steps, N assertions, N failed\".\n"
      "  --reporter cli|json|junit   how to report (repeatable; cli by default); each\n"
      "                        writes to standard output unless followed by --output FILE\n"
      "  --output FILE           where the reporter before it writes (replaced whole)\n"
      "  --output-dir DIR        save each step's body in DIR (made if missing) as\n"
      "                        RR-SS-NAME.EXT: run and step number, request name;\n"
      "                        a file already there is kept and the body gets -2, -3...\n"
      "  --data FILE             run each pipeline once per row of a CSV file with a\n"
      "                        header line or of a JSON array of objects\n"
      "  --iterations N          run each pipeline N times\n"
      "  --bail                  stop at the first failed assertion or step\n"
      "  --timeout-request MS    time limit for each request, in milliseconds\n"
      "  --json                  print the result of a single run as JSON\n"
      "  --secret NAME=VALUE     the value of a secret of the environment (repeatable);\n"
      "                        else the variable CORVANE_SECRET_<NAME> gives it (characters\n"
      "                        other than letters, digits and '_' as '_')\n"
      "Exit status of run: 0 when every step ran and every assertion held, 1 when an\n"
      "assertion or a step failed, 2 for usage errors and documents that cannot be read.\n"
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
  // The list comes from the dispatcher's own table, so a new command shows up here without an
  // edit.
  for (const auto& c : corvane::desktop::command_table()) {
    std::fprintf(out, "  %-24s %s\n", std::string(c.name).c_str(),
                 c.mode == corvane::desktop::CommandMode::Sync ? "synchronous" : "asynchronous");
  }
}

// Lets the main thread's stack grow as far as a worker's: the readers recurse once per nesting
// level. The limit is read as the stack grows, so raising it now is enough.
bool main_stack_fits_workers() {
  constexpr rlim_t need = corvane::desktop::kWorkerStackBytes;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0) return false;
  // RLIM_INFINITY is tested by name and not left to the comparison, since its numeric value is the
  // platform's choice.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= need) return true;
  // A process may raise its soft limit only up to the hard one. Where that is too low the answer
  // is false, and commands go to a worker thread instead.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < need) return false;
  limit.rlim_cur = need;
  return ::setrlimit(RLIMIT_STACK, &limit) == 0;
}

// Set once at the start of main, before any command runs. While it is false, dispatch_and_wait
// takes the way through a worker.
bool main_stack_ok = false;

// Runs a command and waits for its reply; nullopt for an unknown name. The command line makes one
// call and waits for it, so it runs on this thread where the stack allows: a worker would only add
// its start to every call.
std::optional<CommandReply> dispatch_and_wait(const std::string& name, Json args) {
  // Lives for this one call. Both ways below finish with the reply in hand before it is destroyed.
  corvane::desktop::App app;
  if (main_stack_ok) {
    const auto* command = corvane::desktop::find_command(name);
    if (command == nullptr) return std::nullopt;
    corvane::desktop::CallContext call;
    // The context points into app, so app must stay alive while the handler runs.
    call.calls = &app.calls();
    return command->handler(args, call);
  }
  // The callback refers to this local promise, which is sound only because the function waits on
  // the future before it returns.
  std::promise<CommandReply> promise;
  auto future = promise.get_future();
  bool handled = app.dispatch(name, std::move(args),
                              [&promise](CommandReply r) { promise.set_value(std::move(r)); });
  // No reply will come for an unknown name, so waiting here would never end.
  if (!handled) return std::nullopt;
  return future.get();
}

int call(const std::string& name, const std::string& args_text, bool json_errors) {
  // Errors go to standard error in either form, which leaves standard output to results alone.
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
      // Output is buffered, so a full disk or a closed pipe may show only at the flush; without
      // this check the command would seem to have worked.
      return std::fflush(stdout) == 0 ? kExitOk : kExitCommandError;
    case CommandReply::Kind::Error:
      print_error(reply);
      // Arguments that the command itself refuses end with the same status as arguments that were
      // not JSON.
      return reply.error_kind == corvane::schema::ErrorKind::InvalidArgs ? kExitUsage
                                                                         : kExitCommandError;
  }
  return kExitCommandError;
}

struct Reporter {
  std::string kind;                   // cli, json or junit
  std::optional<std::string> output;  // standard output when none
};

// Filled by parse_run_options and only read by run.
struct RunOptions {
  std::string collection;
  std::optional<std::string> pipeline;
  std::vector<Reporter> reporters;
  std::optional<std::string> data;
  std::optional<std::string> output_dir;
  // Used only without a data file; with one, run takes its number of repeats from the rows.
  std::size_t iterations = 1;
  bool bail = false;
  std::optional<std::string> env;
  std::vector<std::pair<std::string, std::string>> vars;
  std::vector<std::pair<std::string, std::string>> secrets;
  bool json = false;
  std::optional<std::string> cookie_jar;   // read, then written back
  std::optional<std::string> cookie_file;  // read only
  // The transfer options gathered under the keys that decode_network reads in run, so a key
  // renamed here must be renamed there.
  Json network = Json::object();
  // Kept beside the network setting just so that run can print its warning.
  bool insecure = false;
};

// "FILE:PASS" as curl splits it: at the first colon not escaped by a backslash ("\:" is a colon
// of the file name).
std::pair<std::string, std::optional<std::string>> split_cert(std::string_view text) {
  std::string file;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a backslash right before a colon is taken away: a\:b.pem:pw gives the file a:b.pem and
    // the passphrase pw. Any other backslash stays in the name.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ':') {
      file += ':';
      ++i;
    } else if (text[i] == ':' &&
               !(i == 1 && text.size() > 2 && (text[2] == '\\' || text[2] == '/'))) {
      // The colon after a drive letter is no separator: in C:\a.pem it stands at index 1 with a
      // slash or backslash behind it. All that follows the first true separator is the passphrase,
      // further colons included.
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
  // strtod needs a terminated text, which a string_view does not promise.
  std::string owned(text);
  char* end = nullptr;
  double seconds = std::strtod(owned.c_str(), &end);
  // The end pointer refuses trailing characters, as in 2s. The test is written as !(seconds >= 0)
  // so that it catches NaN along with negative numbers, and the upper bound keeps the conversion
  // below within range.
  if (end != owned.c_str() + owned.size() || !(seconds >= 0) || seconds > 1e9) return std::nullopt;
  // Adding 0.5 rounds to the nearest millisecond: 0.0126 seconds is 12.6 ms, becomes 13.1 and is
  // cut to 13.
  return static_cast<std::uint64_t>(seconds * 1000 + 0.5);
}

// Reads one transfer option at argv[i] (advancing past its value); false when argv[i] is none.
// A bad value is reported in error.
bool parse_transfer_option(int argc, char** argv, int& i, RunOptions& o, std::string& error,
                           Json& cert) {
  std::string_view arg = argv[i];
  // Takes the next argument and moves i onto it, so that the loop in parse_run_options does not
  // read the value as an option of its own.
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
    // Still true, because the option was recognised; the caller tells a bad value from a good one
    // by the error text.
    if (!v) return true;
    if (arg == "--cacert") {
      // The option may be repeated, so the list so far is copied, extended and set again; setting
      // the new file alone would drop the earlier ones.
      if (n.find("caFiles") == nullptr) n.set("caFiles", Json::array());
      Json files = *n.find("caFiles");
      files.push_back(*v);
      n.set("caFiles", std::move(files));
    } else if (arg == "--capath") {
      n.set("caPath", *v);
    } else if (arg == "--proxy") {
      // An empty value means no proxy at all, and then no URL is set.
      n.set("proxy", v->empty() ? "none" : "manual");
      if (!v->empty()) n.set("proxyUrl", *v);
    } else if (arg == "--noproxy") {
      n.set("noProxy", *v);
    } else if (arg == "--cert") {
      auto [file, pass] = split_cert(*v);
      // The parts of the certificate are gathered in an object of their own, as --cert, --key,
      // --pass and --cert-type may come in any order. parse_run_options joins them once all are
      // read.
      cert.set("certFile", file);
      if (pass) cert.set("passphrase", *pass);
    } else if (arg == "--key") {
      cert.set("keyFile", *v);
    } else if (arg == "--pass") {
      cert.set("passphrase", *v);
    } else if (arg == "--cert-type") {
      std::string type = *v;
      // The cast matters: std::tolower is undefined for negative values, which a plain char may
      // hold.
      for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (type != "pem" && type != "p12") {
        error = "--cert-type must be PEM or P12, not " + *v;
        return true;
      }
      cert.set("certType", type);
    } else {
      // What remains here are the options that take a time: --connect-timeout, --max-time and -m.
      auto ms = seconds_to_ms(*v);
      if (!ms) {
        error = std::string(arg) + " takes seconds, not " + *v;
        return true;
      }
      // --max-time and --timeout-request set the same key, so the later of the two on the command
      // line counts.
      n.set(arg == "--connect-timeout" ? "connectTimeoutMs" : "timeoutMs",
            static_cast<unsigned long long>(*ms));
    }
  } else {
    return false;
  }
  return true;
}

// Turns the arguments after the word run into options. On nullopt main prints the help and ends
// with the usage status; where the reason is not plain from the help, a line about it is printed
// first.
std::optional<RunOptions> parse_run_options(int argc, char** argv) {
  RunOptions o;
  std::vector<std::string> positional;
  Json cert = Json::object();
  // Starts after the program's name and the word run.
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string error;
    // Transfer options are tried first. The call moves i itself when it takes a value, and it
    // returns true for a bad value as well, so error has to be looked at.
    if (parse_transfer_option(argc, argv, i, o, error, cert)) {
      if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return std::nullopt;
      }
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--bail") {
      o.bail = true;
    } else if (arg == "--reporter" && i + 1 < argc) {
      // Reached only when a value follows: as the last argument, --reporter fails the test above
      // and is refused further down as an unknown option.
      std::string kind = argv[++i];
      if (kind != "cli" && kind != "json" && kind != "junit") {
        std::fprintf(stderr, "--reporter takes cli, json or junit, not %s\n", kind.c_str());
        return std::nullopt;
      }
      o.reporters.push_back({kind, std::nullopt});
    } else if (arg == "--output" && i + 1 < argc) {
      // --output belongs to the reporter last named, so one that comes before any reporter, or a
      // second one for the same reporter, is refused.
      if (o.reporters.empty() || o.reporters.back().output) {
        std::fprintf(stderr, "--output names the file of the --reporter before it\n");
        return std::nullopt;
      }
      o.reporters.back().output = argv[++i];
    } else if (arg == "--data" && i + 1 < argc) {
      o.data = argv[++i];
    } else if (arg == "--output-dir" && i + 1 < argc) {
      o.output_dir = argv[++i];
    } else if ((arg == "--iterations" || arg == "--timeout-request") && i + 1 < argc) {
      std::string_view text = argv[++i];
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      // from_chars reports overflow through ec and takes neither a plus sign nor leading spaces.
      // The end pointer refuses 5x, and the range left is 1 to 1,000,000,000.
      if (ec != std::errc() || end != text.data() + text.size() || n == 0 || n > 1000000000) {
        // i already stands on the value, so the option's name is one before it.
        std::fprintf(stderr, "%s takes a whole number from 1, not %s\n", argv[i - 1], argv[i]);
        return std::nullopt;
      }
      if (arg == "--iterations")
        o.iterations = static_cast<std::size_t>(n);
      else
        o.network.set("timeoutMs", static_cast<unsigned long long>(n));
    } else if (arg == "--cookie-jar" && i + 1 < argc) {
      o.cookie_jar = argv[++i];
    } else if ((arg == "--cookie" || arg == "-b") && i + 1 < argc) {
      o.cookie_file = argv[++i];
    } else if (arg == "--env" && i + 1 < argc) {
      o.env = argv[++i];
    } else if ((arg == "--var" || arg == "--secret") && i + 1 < argc) {
      std::string_view pair = argv[++i];
      auto eq = pair.find('=');
      // Splits at the first equals sign, so a value may hold more of them: q=a=b sets q to a=b. An
      // empty value is allowed, an empty name is not.
      if (eq == std::string_view::npos || eq == 0) return std::nullopt;
      (arg == "--var" ? o.vars : o.secrets)
          .emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    } else if (arg.substr(0, 2) == "--") {
      return std::nullopt;
    } else {
      positional.emplace_back(arg);
    }
  }
  // One or two names are left over: the collection or folder, then perhaps a pipeline.
  if (positional.empty() || positional.size() > 2) return std::nullopt;
  if (o.data && o.iterations != 1) {
    std::fprintf(stderr,
                 "--data and --iterations cannot be combined: a data file has a run per row\n");
    return std::nullopt;
  }
  // Two documents on one stream could not be told apart, so at most one reporter may lack a file,
  // and --json counts as one. The default cli reporter needs no count, as run adds it only when
  // there is no other and no --json.
  std::size_t to_stdout = 0;
  for (const auto& r : o.reporters) to_stdout += r.output ? 0 : 1;
  if (to_stdout + (o.json ? 1 : 0) > 1) {
    std::fprintf(stderr,
                 "only one reporter can write to standard output: give the others --output\n");
    return std::nullopt;
  }
  if (cert.find("certFile") != nullptr) {
    if (cert.find("passphrase") == nullptr) {
      // The environment is asked only when neither --cert FILE:PASS nor --pass gave a passphrase.
      if (const char* pass = std::getenv("CORVANE_CERT_PASSPHRASE")) cert.set("passphrase", pass);
    }
    // The command line has one certificate, for whichever host the pipeline calls.
    cert.set("host", "*");
    Json certs = Json::array();
    certs.push_back(std::move(cert));
    o.network.set("clientCerts", std::move(certs));
  } else if (!cert.as_object().empty()) {
    // Some part of a certificate was given without the certificate file itself.
    std::fprintf(stderr, "--key, --pass and --cert-type need --cert\n");
    return std::nullopt;
  }
  o.collection = positional[0];
  if (positional.size() == 2) o.pipeline = positional[1];
  return o;
}

// Prints a failed reply as plain text and maps its kind to the same status as call does.
int fail(const CommandReply& reply) {
  std::fprintf(stderr, "%s\n", reply.text.c_str());
  return reply.error_kind == corvane::schema::ErrorKind::InvalidArgs ? kExitUsage
                                                                     : kExitCommandError;
}

// The cookie files of a run, one after the other: a jar file that is not there yet is empty.
corvane::schema::Result<std::string> read_cookies(const RunOptions& o) {
  std::string jar;
  // Walks over the addresses of the two options, not over copies, so that the test below can tell
  // which file it has. The read-only file comes first and the jar after it.
  for (const auto* path : {&o.cookie_file, &o.cookie_jar}) {
    if (!*path) continue;
    auto text = corvane::schema::fs::read_file(**path, std::size_t{64} << 20);
    if (!text) {
      // Only the jar may be missing, since the run will create it; a missing --cookie file is an
      // error, as is a jar that exists but cannot be read.
      if (path == &o.cookie_jar && text.error().kind == corvane::schema::ErrorKind::NotFound)
        continue;
      return corvane::schema::err("cannot read " + **path + ": " + text.error().text);
    }
    jar += *text;
    // Without this, a file that lacks its last line break would run its final cookie into the
    // first line of the next file.
    jar.push_back('\n');
  }
  return jar;
}

// A usage error or a document that cannot be read: nothing has been run.
int usage_failure(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return kExitUsage;
}

// One collection document with everything its runs need, built by load_targets.
struct Target {
  std::string path;
  schema::Collection collection;
  // These point into the collection above, so a copied Target would still point into the one it
  // was copied from.
  std::vector<const schema::Pipeline*> pipelines;
  // The variables of the chosen environment with its secrets set over them; empty without --env.
  schema::TextMap env;
};

// The collection documents a run names: the file, or each *.yaml and *.yml file of the folder by
// name. Every one must read, so that a broken document cannot drop its tests from a run unseen.
schema::Result<std::vector<std::string>> collection_paths(const std::string& path) {
  struct stat st {};
  // A path that cannot be looked up is passed on as a file, and loading it then gives the error.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::vector{path};
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return schema::err("cannot read " + path + ": " + std::strerror(errno));
  std::vector<std::string> found;
  while (dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    auto dot = name.rfind('.');
    // A dot in first place marks a hidden file, not an extension, so a file named just .yaml is
    // left out.
    if (dot == std::string_view::npos || dot == 0) continue;
    auto ext = name.substr(dot + 1);
    if (ext != "yaml" && ext != "yml") continue;
    std::string file = path + (path.back() == '/' ? "" : "/") + std::string(name);
    // stat follows links, so a link to a regular file counts, while a folder named like a document
    // does not.
    struct stat fst {};
    if (::stat(file.c_str(), &fst) == 0 && S_ISREG(fst.st_mode)) found.push_back(std::move(file));
  }
  ::closedir(d);
  if (found.empty()) return schema::err("no collections (*.yaml, *.yml) in " + path);
  // readdir gives names in no fixed order; sorting keeps the order of the runs, and so their
  // numbers, the same from one machine to the next.
  std::sort(found.begin(), found.end());
  return found;
}

// Works in two passes: first each document is loaded and its variables settled, then the pipelines
// are chosen. The first failure ends it, before any request is sent.
schema::Result<std::vector<Target>> load_targets(const RunOptions& o) {
  auto paths = collection_paths(o.collection);
  if (!paths) return schema::err(std::move(paths).error());
  std::vector<Target> targets;
  targets.reserve(paths->size());
  for (const auto& path : *paths) {
    auto collection = corvane::desktop::commands::load_collection(path);
    if (!collection) return schema::err(std::move(collection.error().text));
    Target t{path, std::move(collection).value(), {}, {}};
    if (o.env) {
      // With a folder, every document in it must have the environment; one that lacks it stops the
      // whole run.
      auto env = std::find_if(t.collection.environments.begin(), t.collection.environments.end(),
                              [&](const auto& e) { return e.name == *o.env; });
      if (env == t.collection.environments.end())
        return schema::err("environment '" + *o.env + "' not found in " + path);
      t.env = env->variables;
      auto secrets = corvane::cli::run_secrets(env->name, env->secrets);
      if (!secrets) return schema::err(std::move(secrets).error());
      // A secret takes the place of a plain variable with the same name.
      for (auto& [name, value] : *secrets) t.env.insert_or_assign(name, std::move(value));
    }
    targets.push_back(std::move(t));
  }
  // Pointers to pipelines are taken only now, when the list of targets is complete and its
  // elements stay where they are. Returning the vector hands over its storage and leaves them
  // valid.
  for (auto& t : targets) {
    for (const auto& p : t.collection.pipelines) {
      // Without a name every pipeline is taken. With one, the first match is taken and the loop
      // ends, so a second pipeline of that name does not run.
      if (!o.pipeline || p.name == *o.pipeline) t.pipelines.push_back(&p);
      if (o.pipeline && !t.pipelines.empty()) break;
    }
    // The named pipeline must be in each document of a folder, not just in one of them.
    if (o.pipeline && t.pipelines.empty())
      return schema::err("pipeline '" + *o.pipeline + "' not found in " + t.path);
  }
  return targets;
}

std::string utc_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  // Gives a text such as 2001-02-03T04:05:06, in UTC but without a zone mark; its 19 characters
  // fit the buffer.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// The runner for scripts and CI: each planned run (collection, data row or iteration, pipeline)
// with its variables, reported as it goes to the cli reporter and at the end to the others.
int run(const RunOptions& o) {
  using corvane::cli::RunReport;
  using corvane::cli::StepReport;
  // All input is read and checked before the first request, so a usage failure means that no
  // pipeline has run.
  auto targets = load_targets(o);
  if (!targets) return usage_failure(targets.error());
  std::optional<corvane::cli::DataRows> rows;
  if (o.data) {
    auto read = corvane::cli::read_data_rows(*o.data);
    if (!read) return usage_failure(read.error());
    rows = std::move(read).value();
  }
  // Three rows over a collection with two pipelines make 3 * 2 = 6 planned runs.
  const std::size_t repeats = rows ? rows->size() : o.iterations;
  std::size_t planned = 0;
  for (const auto& t : *targets) planned += t.pipelines.size() * repeats;
  if (o.json && planned != 1) {
    return usage_failure("--json prints the result of one run, and this is " +
                         std::to_string(planned) + ": use --reporter json");
  }
  // One text holds the cookies of the whole run. Each pipeline gets a pointer to it, so cookies
  // set in one are there for the next; without a cookie option the pointer is null.
  std::optional<std::string> jar;
  if (o.cookie_jar || o.cookie_file) {
    auto read = read_cookies(o);
    if (!read) return usage_failure(read.error());
    jar = std::move(read).value();
  }
  if (o.insecure) {
    // On standard error, so that the warning cannot end up inside a report.
    std::fprintf(stderr,
                 "warning: TLS certificate verification is off (-k/--insecure): any server can "
                 "pose as the one you called\n");
  }
  const Json network_args = Json::object({{"network", o.network}});
  auto network =
      corvane::desktop::commands::decode_network(corvane::desktop::Args("run", network_args));
  if (!network) return usage_failure(network.error());

  std::vector<Reporter> reporters = o.reporters;
  if (reporters.empty() && !o.json) reporters.push_back({"cli", std::nullopt});
  // Runs are titled as soon as there is more than one to tell apart, and also for several
  // collections of which only one has a run.
  const bool titles = planned > 1 || targets->size() > 1;
  const char* no_color = std::getenv("NO_COLOR");
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  // Colour is for terminals only, and a NO_COLOR that is set but empty does not turn it off.
  const bool colour = terminal && (no_color == nullptr || *no_color == '\0');
  // Holds the cli reporters alone, in the order of the full list; the loop at the end relies on
  // that order to pair them up again.
  std::vector<corvane::cli::CliReporter> cli_reporters;
  for (const auto& r : reporters) {
    if (r.kind == "cli")
      cli_reporters.emplace_back(r.output ? nullptr : stdout, terminal, colour, titles);
  }

  if (o.output_dir) {
    // Made before the first request, so that a folder that cannot be made is found while nothing
    // has been sent. A folder that exists already is no error.
    std::error_code ec;
    std::filesystem::create_directories(*o.output_dir, ec);
    if (ec) return usage_failure("cannot make " + *o.output_dir + ": " + ec.message());
  }

  std::vector<RunReport> runs;
  runs.reserve(planned);
  // A body that could not be saved does not stop the run, but it does change the exit status.
  bool unsaved = false;
  std::string json_result;
  bool stop = false;
  for (const auto& t : *targets) {
    // All pipelines of a collection run for one row before the next row begins.
    for (std::size_t rep = 0; rep < repeats && !stop; ++rep) {
      for (const auto* pipeline : t.pipelines) {
        RunReport report;
        report.collection_path = t.path;
        report.collection_name = t.collection.name;
        report.pipeline = pipeline->name;
        // The names of all steps are noted beforehand, so the report also knows those that a
        // failure keeps from running.
        for (const auto& step : pipeline->steps) report.planned.push_back(step.request);
        // A data file labels its runs even when it has a single row; a single iteration gets no
        // label.
        if (repeats > 1 || rows) {
          report.label = (rows ? "row " : "iteration ") + std::to_string(rep + 1);
        }
        // A fresh copy for each run, so nothing set in one reaches the next. The order of the
        // layers decides: environment, then data row, then --var, each replacing what is already
        // there. A host given in all three ends with the --var value.
        schema::TextMap variables = t.env;
        if (rows) {
          report.row = (*rows)[rep];
          for (const auto& [name, value] : report.row) variables.insert_or_assign(name, value);
        }
        for (const auto& [name, value] : o.vars) variables.insert_or_assign(name, value);
        report.timestamp = utc_timestamp();
        for (auto& c : cli_reporters) c.begin_run(report);

        corvane::desktop::commands::PipelineRunSettings settings;
        settings.network = *network;
        settings.bail = o.bail;
        settings.auth_scope = t.path;
        settings.cookie_jar = jar ? &*jar : nullptr;
        // Only --json prints bodies; a report keeps none.
        if (!o.json) settings.bodies = std::make_shared<corvane::engine::StepBodies>(0);
        // Bodies to save are kept until they are written, whatever their size.
        if (o.output_dir)
          settings.bodies = std::make_shared<corvane::engine::StepBodies>(UINT64_MAX);
        // The report joins runs only after the pipeline ends, so the first run counts as 0 + 1 = 1
        // here.
        const std::size_t run_number = runs.size() + 1;
        // The callback holds its own share of the store, so the store lives as long as the
        // callback does.
        auto bodies = settings.bodies;
        // Called for each step as it finishes. It writes to report by reference, so it must not be
        // called after this round of the loop, when report has been moved away.
        settings.on_step = [&, bodies](std::size_t index,
                                       const corvane::engine::StepOutcome& step) {
          if (o.output_dir) {
            auto body = bodies->find(index);
            // A step without a stored body is saved as an empty text. Index counts from 0, the
            // number in the file name from 1.
            auto saved = corvane::cli::save_step_body(
                *o.output_dir,
                corvane::cli::step_file_name(run_number, index + 1, step.request_name,
                                             step.response.headers),
                body ? std::string_view(*body) : std::string_view());
            if (!saved) {
              std::fprintf(stderr, "%s\n", saved.error().text.c_str());
              unsaved = true;
            }
            // Once written, the body is replaced by an empty text to free its memory. With --json
            // it stays, because the result printed at the end still needs it.
            if (!o.json) bodies->keep(index, std::string());
          }
          // Must come before the reporters are told, since they are handed the last element of
          // this list.
          report.steps.push_back({step.request_name, step.response.status,
                                  step.response.duration_ms, step.extracted, step.assertions});
          for (auto& c : cli_reporters) c.step(report, report.steps.back());
        };
        // A steady clock, so that a change of the system time cannot distort the duration.
        const auto started = std::chrono::steady_clock::now();
        auto result = corvane::desktop::commands::run_collection_pipeline(
            t.collection, *pipeline, std::move(variables), settings);
        report.duration_ms =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count());
        if (!result) {
          // The pipeline itself could not complete. The error goes into the report as well as to
          // standard error, and the remaining runs still take place unless --bail is set.
          report.error = result.error().text;
          std::fprintf(stderr, "%s%s\n", titles ? (report.title(true) + ": ").c_str() : "",
                       report.error->c_str());
        } else if (o.json) {
          // Kept for later and printed after the loops; the check on planned above makes sure
          // there is just one such result.
          json_result =
              corvane::desktop::commands::pipeline_run_json(*result, true, jar ? &*jar : nullptr);
        }
        for (auto& c : cli_reporters) c.end_run(report);
        runs.push_back(std::move(report));
        // Asked of the stored report, because the local one was moved from on the line before.
        if (o.bail && runs.back().failed()) {
          stop = true;
          break;
        }
      }
    }
    // The break above leaves only the loop over pipelines; the flag ends the loop over rows, and
    // this line the one over collections.
    if (stop) break;
  }

  bool failed = false;
  for (const auto& r : runs) failed = failed || r.failed();
  int status = failed || unsaved ? kExitCommandError : kExitOk;
  if (o.json && !json_result.empty()) {
    std::fwrite(json_result.data(), 1, json_result.size(), stdout);
    std::fputc('\n', stdout);
  }
  // Written back even after failed steps, so cookies from a sign-in are not lost. The text also
  // holds what --cookie read; that file itself is left alone.
  if (o.cookie_jar && jar) {
    auto written = corvane::schema::fs::write_file_atomic(*o.cookie_jar, *jar);
    if (!written) {
      std::fprintf(stderr, "cannot write %s: %s\n", o.cookie_jar->c_str(),
                   written.error().text.c_str());
      status = kExitCommandError;
    }
  }
  // Moves on only at cli entries, and so pairs each of them with its object in cli_reporters.
  std::size_t next_cli = 0;
  for (const auto& r : reporters) {
    std::string text;
    if (r.kind == "cli") {
      auto& c = cli_reporters[next_cli++];
      // The summary is added first, so that the text taken next includes it.
      c.summary(runs);
      text = c.text();
    } else {
      text = r.kind == "json" ? corvane::cli::json_report(runs) + "\n"
                              : corvane::cli::junit_report(runs);
    }
    if (!r.output) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      continue;
    }
    auto written = corvane::schema::fs::write_file_atomic(*r.output, text);
    if (!written) {
      std::fprintf(stderr, "cannot write %s: %s\n", r.output->c_str(),
                   written.error().text.c_str());
      // One report that cannot be written does not keep the others from being written, but the
      // exit status tells of it.
      status = kExitCommandError;
    }
  }
  return std::fflush(stdout) == 0 ? status : kExitCommandError;
}

// The names of one list of a collection document, one a line (the shell completions read these).
int list_names(const std::string& list, const std::string& path) {
  // Goes through the same command that call would run. The reply is used without a test for an
  // unknown name, so read_collection must stay in the command table.
  auto reply = dispatch_and_wait("read_collection", Json::object({{"path", path}}));
  if (reply->kind != CommandReply::Kind::Ok) return fail(*reply);
  auto document = corvane::schema::parse_json(reply->text);
  if (!document) return kExitCommandError;
  // The list's name is also its key in the document. A document without that list prints nothing
  // and still succeeds.
  if (const Json* items = document->find(list); items != nullptr && items->is_array()) {
    for (const auto& item : items->as_array()) {
      const Json* name = item.find("name");
      // An item without a text as its name is passed over.
      if (name != nullptr && name->is_string()) std::printf("%s\n", name->as_string().c_str());
    }
  }
  return std::fflush(stdout) == 0 ? kExitOk : kExitCommandError;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::desktop::raise_open_file_limit();
  // Must come before the first command, as dispatch_and_wait decides by this flag where the
  // handler runs.
  main_stack_ok = main_stack_fits_workers();
  // Sign-in steps that need the user are shown on standard error; the flows themselves run here.
  corvane::engine::OAuthHooks hooks;
  // Nothing is opened here: the address is printed for the user. Standard error keeps it out of
  // results that a script reads.
  hooks.open_browser = [](const std::string& provider, const std::string& address) {
    std::fprintf(stderr, "To sign in with '%s', open this address in a browser:\n%s\n",
                 provider.c_str(), address.c_str());
    // The user has to act while the flow waits, so the text must not stay in a buffer.
    std::fflush(stderr);
  };
  hooks.show_device_code = [](const corvane::engine::DevicePrompt& prompt) {
    std::fprintf(stderr, "To sign in with '%s', open %s and enter the code %s\n",
                 prompt.provider.c_str(), prompt.verification_uri.c_str(),
                 prompt.user_code.c_str());
    std::fflush(stderr);
  };
  // Installed before any command, since both call and run may start a sign-in.
  corvane::desktop::commands::set_oauth_hooks(std::move(hooks));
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
  // The index of the command's name: 2 in call NAME ARGS, and 3 when --json-errors stands before
  // it. The arguments, if given, come right after the name.
  const int rest = json_errors ? 3 : 2;
  if (first == "call" && (argc == rest + 1 || argc == rest + 2)) {
    std::string args_text = argc == rest + 2 ? argv[rest + 1] : "{}";
    if (args_text == "-") {
      // Reads standard input to its end, line breaks included.
      args_text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    return call(argv[rest], args_text, json_errors);
  }
  if (first == "list" && argc == 4) {
    std::string_view list = argv[2];
    // Any other list name falls through to the help and the usage status.
    if (list == "requests" || list == "environments" || list == "pipelines")
      return list_names(argv[2], argv[3]);
  }
  if (first == "run") {
    if (auto options = parse_run_options(argc, argv)) {
      // The secrets are complete and the store in place before run starts, so each step of the run
      // finds them there.
      auto secrets = std::make_shared<corvane::desktop::ProvidedSecrets>(environ);
      for (const auto& [name, value] : options->secrets) secrets->provide(name, value);
      corvane::desktop::set_secret_store(std::move(secrets));
      return run(*options);
    }
  }
  // Reached for every command line that no branch above accepted. The help goes to standard error
  // here, so a script that reads the output does not take it for a result.
  print_help(stderr);
  return kExitUsage;
}
