// The platform services, their allow-list and their argument readers against contract/bridge.json.

#include <future>

#include "../contract_check.hpp"
#include "app_test_support.hpp"
#include "bridge/allow_list.hpp"
#include "bridge/bridge.hpp"
#include "bridge/events.hpp"
#include "platform_services.hpp"
#include "services/app_services.hpp"
#include "services/kv_store.hpp"
#include "services/secret_service.hpp"
#include "services/sql.hpp"
#include "test_app.hpp"

namespace corvane::desktop {
namespace {

using contract::contract;
using contract::text_of;

// A window shell that shows nothing: the pickers are cancelled, addresses are not opened.
class QuietShell : public shell::Shell {
 public:
  // The success value lets a caller go on as if a window existed; both arguments are ignored, so
  // the handlers are never called by this shell.
  schema::Result<schema::Unit> start(const shell::ShellConfig&, shell::Handlers) override {
    return schema::Unit{};
  }
  void run() override {}
  // The task runs at once on the calling thread. There is no event loop here to post it to, so a
  // task that was only queued would never run.
  void on_main(std::function<void()> task) override { task(); }
  void run_script(const std::string&, std::string) override {}
  schema::Result<schema::Unit> open_url(const std::string&) override { return schema::Unit{}; }
  void pick(const std::string&, const shell::PickOptions&,
            std::function<void(shell::PickResult)> done) override {
    // nullopt is how PickResult says that the user cancelled. done is called before pick returns,
    // so a dialog command gets its answer without a main thread running somewhere.
    done(std::nullopt);
  }
  void start_dragging(const std::string&) override {}
  schema::Result<schema::Unit> watch_folder(const std::string&, const std::string&,
                                            std::function<void(const std::string&)>) override {
    return schema::Unit{};
  }
};

// Members are built in the order they are declared and destroyed in reverse. dir comes first
// because the stores and the databases take its path, and events comes before the stores and
// folder requests that are built with it; bridge goes away first and the folder on disk last.
struct Services {
  testing::TempDir dir;
  QuietShell shell;
  bridge::EventHub events{[](const std::string&, std::string) {}};
  bridge::ServiceRegistry registry;
  services::KvStores stores{dir.str(), events};
  services::SqlService sql{dir.str()};
  services::FolderRequests folders{events};
  bridge::SerialQueue secret_worker;
  std::unique_ptr<bridge::Bridge> bridge;

  // The registry is filled before the bridge is made from it, and the contract tests compare
  // exactly what is registered here. A service added to the program therefore needs its register
  // call here as well as its entry in the contract.
  Services() {
    services::register_opener(registry, shell);
    services::register_dialog(registry, shell, {});
    stores.register_commands(registry);
    sql.register_commands(registry);
    events.register_commands(registry);
    services::register_window(registry, shell);
    services::register_folder_watch(registry, shell, events);
    services::register_app(registry, {"Corvane", "1.0", {"SQLite 3"}}, folders);
    services::register_secrets(registry, secret_worker);
    bridge = std::make_unique<bridge::Bridge>(test_app(), bridge::AllowList::for_main_window(),
                                              registry);
  }

  // Sends a call as the page of window main would, as JSON text with cmd and args, and blocks
  // until the reply is in. This also works for a reply given on another thread, but a command that
  // never answers would hang the test.
  CommandReply call(const std::string& name, const Json& args) {
    std::promise<CommandReply> done;
    auto reply = done.get_future();
    std::string message = schema::to_json(Json::object({{"cmd", Json(name)}, {"args", args}}));
    bridge->handle("main", message, [&done](CommandReply r) { done.set_value(std::move(r)); });
    return reply.get();
  }
};

std::vector<std::string> contract_services() {
  std::vector<std::string> out;
  for (const Json& s : contract().find("services")->as_array()) out.push_back(text_of(s, "name"));
  // The registry's names are compared with this list element by element, so both have to be in the
  // same order.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Contract, RegisteredServicesAreTheContractsServices) {
  Services s;
  EXPECT_EQ(s.registry.names(), contract_services());
}

TEST(Contract, MainWindowMayCallEveryServiceOfTheContractAndNothingElse) {
  auto list = bridge::AllowList::for_main_window();
  auto names = contract_services();
  for (const auto& name : names) EXPECT_TRUE(list.allows("main", name)) << name;
  // With each contract name allowed and the two counts equal, the list has no room for a name
  // outside the contract. The loop above alone would not notice an extra entry.
  EXPECT_EQ(list.size("main"), names.size());
  for (const auto& name : names) EXPECT_FALSE(list.allows("other", name)) << name;
}

TEST(Contract, ServicesDecodeTheContractsArguments) {
  Services s;
  for (const Json& c : contract().find("services")->as_array()) {
    std::string name = text_of(c, "name");
    // One Services object takes the calls of the whole contract, so what an earlier call left in
    // the stores or databases is still there for a later one.
    contract::check_arguments(c, [&](const Json& args) { return s.call(name, args); });
  }
}

// Refusals of optional keys keep their wording, whichever reader gives them.
TEST(Contract, ServiceOptionalKeyRefusals) {
  Services s;
  struct Case {
    const char* service;
    Json args;
    std::string text;
  };
  // Each call has one key of the wrong type. The sql.select row also gives a valid db and query so
  // that `values` is what gets refused; x.db was never loaded, so the refusal shows that arguments
  // are read before the database is looked up. The `options` row differs in wording: it has no
  // "invalid type" part.
  std::vector<Case> cases = {
      {"dialog.open", Json::object({{"directory", Json("yes")}}),
       "invalid args `directory` for command `dialog.open`: invalid type: string, expected a "
       "boolean"},
      {"dialog.save", Json::object({{"name", Json(1)}}),
       "invalid args `name` for command `dialog.save`: invalid type: number, expected a string"},
      {"sql.close", Json::object({{"db", Json(1)}}),
       "invalid args `db` for command `sql.close`: invalid type: number, expected a string"},
      {"sql.select",
       Json::object(
           {{"db", Json("sqlite:x.db")}, {"query", Json("SELECT 1")}, {"values", Json("v")}}),
       "invalid args `values` for command `sql.select`: invalid type: string, expected an array"},
      {"store.load", Json::object({{"path", Json("s.json")}, {"options", Json(1)}}),
       "invalid args `options` for command `store.load`: expected a map"},
  };
  for (const auto& c : cases) {
    auto r = s.call(c.service, c.args);
    EXPECT_EQ(r.error_kind, ErrorKind::InvalidArgs) << c.service;
    // The whole text is compared, not a part of it, so a change of wording in a reader shows up
    // here.
    EXPECT_EQ(r.text, c.text);
  }
}

}  // namespace
}  // namespace corvane::desktop
