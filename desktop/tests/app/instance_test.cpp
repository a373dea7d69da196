// Which start runs the window: the bus name of a settings folder, the command line, and the folder
// a start hands to the window.

#include "app/instance.hpp"

#include <sys/stat.h>

#include <future>

#include "app_test_support.hpp"
#include "bridge/allow_list.hpp"
#include "bridge/bridge.hpp"
#include "services/app_services.hpp"
#include "test_app.hpp"

namespace corvane::desktop {
namespace {

using testing::TempDir;

TEST(Instance, OneBusNamePerSettingsFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("real/dev.corvane.app"));
  // link points at real, so link/dev.corvane.app and real/dev.corvane.app are two spellings of one
  // folder on disk. The folders elsewhere and third, used below, are not created.
  std::filesystem::create_symlink(dir.file("real"), dir.file("link"));
  const std::string usual = dir.file("real/dev.corvane.app");
  auto name = [&](const std::string& config) {
    return app::instance_name("dev.corvane.app", config, usual);
  };
  // The usual folder, however it is written, is the identifier itself.
  for (const std::string& same : {usual, usual + "/", dir.file("link/dev.corvane.app"),
                                  dir.file("real/./x/../dev.corvane.app")}) {
    EXPECT_EQ(name(same), "dev.corvane.app") << same;
  }
  std::string other = name(dir.file("elsewhere/dev.corvane.app"));
  std::string third = name(dir.file("third/dev.corvane.app"));
  EXPECT_NE(other, "dev.corvane.app");
  EXPECT_NE(other, third);
  // A trailing slash makes no difference for a folder that does not exist yet either. Two starts
  // that spell it differently must get the same name, or each would run a window of its own.
  EXPECT_EQ(other, name(dir.file("elsewhere/dev.corvane.app/")));
  // rfind with position 0 looks for a match at the very start only, so this is a prefix test: the
  // identifier, a dot, then the element checked below.
  EXPECT_EQ(other.rfind("dev.corvane.app.", 0), 0u) << other;
  // A bus name element: letters, digits and underscores, not starting with a digit.
  std::string element = other.substr(std::string("dev.corvane.app.").size());
  // Stops here when nothing follows the dot, since element[0] is read next.
  ASSERT_FALSE(element.empty());
  EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(element[0]))) << other;
  for (char c : element) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_');
}

TEST(Instance, CommandLine) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("work"));
  dir.write("file.yaml", "x: 1\n");
  // The expected folder is the resolved path, because the temporary directory may itself lie
  // behind a link and the request gives the folder resolved. For example, work/../work and work/
  // both come out as this one path.
  const std::string work = std::filesystem::canonical(dir.file("work")).string();
  struct Case {
    std::vector<std::string> args;
    bool automation;
    bool version;
    std::optional<std::string> folder;
    std::string error;  // a part of it
  };
  // An unknown option is passed over and the folder after it still counts. The last row names two
  // folders that both exist, so it is their number that gets refused, while the two rows before it
  // fail on the path itself.
  std::vector<Case> cases = {
      {{}, false, false, std::nullopt, ""},
      {{"--automation"}, true, false, std::nullopt, ""},
      {{"--version"}, false, true, std::nullopt, ""},
      {{"--unknown", dir.file("work")}, false, false, work, ""},
      {{dir.file("work") + "/"}, false, false, work, ""},
      {{dir.file("work/../work"), "--automation"}, true, false, work, ""},
      {{dir.file("file.yaml")}, false, false, std::nullopt, "file.yaml: not a folder"},
      {{dir.file("missing")}, false, false, std::nullopt, "missing: No such file or directory"},
      {{dir.file("work"), dir.str()}, false, false, std::nullopt, "one folder at a time"},
  };
  for (const auto& c : cases) {
    auto r = app::read_start_request(c.args);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << label;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      // A refused command line holds no request, so the checks of its fields are skipped.
      continue;
    }
    ASSERT_TRUE(r) << label << ": " << r.error();
    EXPECT_EQ(r->automation, c.automation) << label;
    EXPECT_EQ(r->version, c.version) << label;
    EXPECT_EQ(r->folder, c.folder) << label;
  }
}

// A folder asked for before the page listens waits for it; each is given out once, the last wins.
TEST(Instance, AFolderAskedForIsTakenOnceByThePage) {
  std::vector<std::string> scripts;
  bridge::EventHub events([&](const std::string&, std::string s) { scripts.push_back(s); });
  services::FolderRequests folders(events);
  bridge::ServiceRegistry registry;
  services::register_app(registry, {"Corvane", "1.2.3", {"libcurl 8", "SQLite 3"}}, folders);
  bridge::Bridge bridge(test_app(), bridge::AllowList::for_main_window(), registry);
  // Sends a command without arguments and returns its reply. The future may be asked for after
  // handle has returned, because the promise keeps a value that was set earlier.
  auto call = [&](const std::string& name) {
    std::promise<CommandReply> done;
    bridge.handle("main", R"({"cmd":")" + name + R"(","args":{}})",
                  [&done](CommandReply r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  };

  folders.ask("/before/the/page");
  // No listener is registered yet, so asking sends no script; the folder is kept until
  // app.take_folder fetches it, and the second fetch gives null.
  EXPECT_TRUE(scripts.empty());
  EXPECT_EQ(call("app.take_folder").text, R"("/before/the/page")");
  EXPECT_EQ(call("app.take_folder").text, "null");

  events.listen("main", std::string(services::kOpenFolderEvent));
  folders.ask("/first");
  folders.ask("/second");
  // Each request is announced to the listening page, but only one folder is kept: /second replaced
  // /first before the page took it, so the calls below give /second and then null.
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_NE(scripts[0].find("app://open-folder"), std::string::npos);
  EXPECT_EQ(call("app.take_folder").text, R"("/second")");
  EXPECT_EQ(call("app.take_folder").text, "null");

  // The keys come out in alphabetical order, not in the order in which the fields were given to
  // register_app.
  EXPECT_EQ(call("app.about").text,
            R"({"libraries":["libcurl 8","SQLite 3"],"name":"Corvane","version":"1.2.3"})");
}

}  // namespace
}  // namespace corvane::desktop
