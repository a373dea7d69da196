/*
 * Brings the program up in run and takes it down when the window's loop ends. The start request is
 * read first, since a version query or a refused argument ends the run before the user directories
 * are looked up. Next comes the instance claim, which may pass the request on and end this
 * process. Then the services enter the registry, the bridge joins them to the core's commands, and
 * the shell gets handlers that feed page messages into the bridge. The callbacks hold references
 * to locals of run, so those locals must live until the loop has ended.
 */
#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/identity.hpp"
#include "app/instance.hpp"
#include "app/paths.hpp"
#include "bridge/allow_list.hpp"
#include "bridge/bridge.hpp"
#include "bridge/call_registry.hpp"
#include "bridge/channels.hpp"
#include "bridge/events.hpp"
#include "commands/oauth.hpp"
#include "commands/pipeline.hpp"
#include "corvane/desktop/dispatcher.hpp"
#include "corvane/desktop/runtime.hpp"
#include "corvane/desktop/secrets.hpp"
#include "corvane/engine/http_client.hpp"
#include "corvane/schema/files.hpp"
#include "corvane/schema/yaml_value.hpp"
#include "platform_services.hpp"
#include "services/app_services.hpp"
#include "services/kv_store.hpp"
#include "services/migrations.hpp"
#include "services/secret_service.hpp"
#include "services/sql.hpp"
#include "shell/shell.hpp"

namespace corvane::desktop {

namespace {

constexpr int kStartupFailure = 101;
// Kept apart from kStartupFailure, so that a caller can tell refused arguments from a start that
// failed.
constexpr int kUsage = 2;

// The window and what it serves: the embedded interface files, which must hold a start page.
schema::Result<shell::ShellConfig, std::string> shell_config(const app::UserDirs& dirs,
                                                             bool automation) {
  // Static because the returned config holds only a pointer to the table, which must stay valid
  // after this function returns.
  static const assets::AssetTable table = assets::embedded_files();
  bool has_index = false;
  // The whole path must match: an index.html in a subfolder does not count as the start page.
  for (const auto& f : table) has_index = has_index || f.path == "index.html";
  if (!has_index) return schema::err(std::string("the interface files hold no index.html"));
  shell::ShellConfig s;
  s.app_name = std::string(app::kIdentity.name);
  s.app_version = std::string(app::kIdentity.version);
  s.program_name = "corvane";
  s.data_dir = dirs.data;
  s.cache_dir = dirs.cache;
  s.automation = automation;
  s.window = {"main", std::string(app::kIdentity.name), 960, 720, true, true, "index.html"};
  s.assets = &table;
  return s;
}

// Feeds both `--version` and app.about, so a library added here shows up in both.
std::vector<std::string> library_versions() {
  return {engine::curl_version_text(), shell::toolkit_version_text(),
          services::sqlite_version_text(), schema::yaml_library_version_text()};
}

void print_version() {
  std::printf("corvane %s\n", std::string(app::kIdentity.version).c_str());
  for (const auto& line : library_versions()) std::printf("%s\n", line.c_str());
}

// Returns the status, so that a failing step in run can print and leave in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return kStartupFailure;
}

}  // namespace

int run(int argc, char** argv) {
  raise_open_file_limit();
  auto request = app::read_start_request(std::vector<std::string>(argv + 1, argv + argc));
  if (!request) {
    std::fprintf(stderr, "corvane: %s\n", request.error().c_str());
    return kUsage;
  }
  if (request->version) {
    print_version();
    // printf only fills a buffer, so a write error may show no sooner than this flush; it turns
    // the exit status into 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  bool automation = request->automation;

  auto dirs = app::user_dirs(app::kIdentity.identifier);
  if (!dirs) return fail("error while running the application: " + dirs.error());
  auto usual = app::usual_config_dir(app::kIdentity.identifier);

  // Declared before the callbacks that capture sh, and so destroyed after them.
  auto window_shell = shell::make_shell();
  shell::Shell& sh = *window_shell;
  // Before any service opens the settings or the database: they belong to the program that runs.
  auto instance = sh.claim_instance(
      app::instance_name(app::kIdentity.identifier, dirs->config, usual), request->folder);
  if (!instance) return fail("error while running the application: " + instance.error());
  // The program already running has the request now: this one ends with success before it opens
  // the settings or the database.
  if (*instance == shell::Instance::Forwarded) return 0;

  // The services, in the order the interface relies on; then the core's dispatcher behind the
  // bridge.
  bridge::EventHub events([&sh](const std::string& window, std::string script) {
    // Events may be emitted on other threads, while scripts run on the main one. The task owns its
    // window name and script, since it may run after emit has returned.
    sh.on_main([&sh, window, script = std::move(script)]() mutable {
      sh.run_script(window, std::move(script));
    });
  });
  bridge::ServiceRegistry registry;
  services::register_opener(registry, sh);
  services::PickOverrides picked;
  std::optional<std::string> browser_file;
  // Without automation the variables are not read: picked stays unset, so the dialogs are shown,
  // and addresses go to the browser.
  if (automation) {
    // A native dialog or a browser cannot be driven by WebDriver; tests name what a dialog
    // returns, and take the address a browser would open from a file.
    auto env = [](const char* name) -> std::optional<std::string> {
      // Set but empty differs from unset: CORVANE_PICK_FILE="" gives an empty path, which counts
      // as a cancelled dialog, while no variable gives nullopt.
      const char* v = std::getenv(name);
      return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    };
    // The order follows the fields of PickOverrides: folder, file, save.
    picked = {env("CORVANE_PICK_FOLDER"), env("CORVANE_PICK_FILE"), env("CORVANE_SAVE_FILE")};
    browser_file = env("CORVANE_OPEN_BROWSER");
  }
  engine::OAuthHooks oauth_hooks;
  oauth_hooks.open_browser = [&sh, browser_file](const std::string&, const std::string& address) {
    if (browser_file) {
      // Appending keeps the addresses written before, one on a line.
      if (std::FILE* f = std::fopen(browser_file->c_str(), "a")) {
        std::fprintf(f, "%s\n", address.c_str());
        std::fclose(f);
      }
      // Leaves even when the file could not be opened, so that no browser starts in automation.
      return;
    }
    sh.on_main([&sh, address] { (void)sh.open_url(address); });
  };
  commands::set_oauth_hooks(std::move(oauth_hooks));
  services::register_dialog(registry, sh, picked);
  services::KvStores stores(dirs->config, events);
  stores.register_commands(registry);
  services::SqlService sql(dirs->config);
  // The migrations and the recovery callback are in place before the commands are registered, so
  // no call from the page can come ahead of them.
  sql.add_migrations(std::string(services::kCorvaneDb), services::corvane_db_migrations());
  sql.on_recovered([&events](const services::SqlService::Recovery& r) {
    events.emit(std::string(services::kDatabaseRecoveredEvent),
                Json::object({{"db", Json(r.db)},
                              {"path", Json(r.path)},
                              {"movedTo", Json(r.moved_to)},
                              {"reason", Json(r.reason)}}));
  });
  sql.register_commands(registry);
  events.register_commands(registry);
  services::register_window(registry, sh);
  services::register_folder_watch(registry, sh, events);
  services::FolderRequests folders(events);
  // The window has not started yet, so what counts here is the stored folder rather than the
  // event: the page finds it with app.take_folder once it has loaded.
  if (request->folder) folders.ask(*request->folder);
  services::register_app(
      registry,
      {std::string(app::kIdentity.name), std::string(app::kIdentity.version), library_versions()},
      folders);
  // Set for the whole process, not just for the registry, which is why it is cleared by hand after
  // the loop.
  set_secret_store(services::make_secret_service_store());
  bridge::SerialQueue secret_worker;
  services::register_secrets(registry, secret_worker);

  auto config = shell_config(*dirs, automation);
  if (!config)
    return fail("the generated application context failed during creation: " + config.error());

  // The core's commands, whose events reach the pages; the services keep the order and the
  // thread they had when the page's calls arrived there.
  App app(
      [&events](const std::string& event, const Json& payload) { events.emit(event, payload); });
  bridge::Bridge bridge(app, bridge::AllowList::for_main_window(), registry,
                        [&sh](std::function<void()> task) { sh.on_main(std::move(task)); });
  shell::Handlers handlers;
  handlers.on_message = [&bridge](const std::string& window, std::string message, ReplyFn reply) {
    bridge.handle(window, std::move(message), std::move(reply));
  };
  // A page that goes away leaves none of its calls running (their threads and sockets end), and
  // none of the results it did not read.
  handlers.on_page_committed = [&events, &app, &bridge](const std::string& window) {
    events.forget(window);
    app.calls().cancel_caller(window);
    commands::forget_pipeline_bodies(window);
    // The steps above are given the window, this one is not: it relies on `main` being the only
    // window.
    bridge.channels().clear();
  };
  // A folder that arrives while the program runs takes the same way as the one from the command
  // line.
  handlers.on_open_folder = [&folders](const std::string& dir) { folders.ask(dir); };
  handlers.read_channel = [&bridge](std::string_view path, bridge::Channels::Deliver deliver) {
    bridge.channels().read(path, std::move(deliver));
  };

  auto started = sh.start(*config, std::move(handlers));
  if (!started) return fail("error while running the application: " + started.error());
  sh.run();
  // Comes while app, bridge and events still exist, since calls that are still running may use
  // them.
  app.calls().cancel_all();
  set_secret_store(nullptr);
  return 0;
}

}  // namespace corvane::desktop
