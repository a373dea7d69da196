#pragma once

// The window shell as the rest of the program sees it. A backend (GTK + WebKitGTK here) implements
// this; nothing outside desktop/src/shell knows the toolkit.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.hpp"
#include "corvane/desktop/command.hpp"
#include "corvane/schema/result.hpp"
#include "shell/navigation.hpp"

namespace corvane::desktop::shell {

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0;  // inner size in logical pixels
  int height = 0;
  bool resizable = true;
  bool hidden_title = true;  // the title text is not drawn in the title bar
  std::string start_path;    // page of the app's own origin loaded first
};

struct ShellConfig {
  std::string app_name;  // shown by the system and used as the automation browser name
  std::string app_version;
  std::string program_name;  // lower-case name of the program
  std::string data_dir;      // web storage (local storage, IndexedDB) kept across restarts
  std::string cache_dir;
  bool automation = false;  // allow a WebDriver session to drive the window
  WindowSpec window;
  const assets::AssetTable* assets = nullptr;
};

struct FileFilter {
  std::string name;                     // shown in the dialog, e.g. "JSON"
  std::vector<std::string> extensions;  // without the dot, e.g. "json"
};

struct PickOptions {
  bool directory = false;
  bool multiple = false;
  bool save = false;  // ask for a file to write (confirming an overwrite)
  std::string title;
  std::string default_path;    // folder shown first
  std::string suggested_name;  // the file name proposed by a save dialog
  std::vector<FileFilter> filters;
};
// Chosen paths, or nullopt when the user cancelled.
using PickResult = std::optional<std::vector<std::string>>;

struct Handlers {
  // A message posted by the page of a window (the text as posted). reply is safe to call from any
  // thread; the first call wins, and one dropped without an answer rejects the call, so the page
  // never waits for ever.
  std::function<void(const std::string& window, std::string message, ReplyFn reply)> on_message;
  // The window's main frame committed a new page: per-page state (event listeners) is dropped.
  std::function<void(const std::string& window)> on_page_committed;
  // The next part of the channel at a part path of the app's origin ("/_channel/<token>/<offset>"),
  // each given out once and in order; nullopt when the path serves none. Called from the main
  // thread for the window's own page only; deliver may be called later, from any thread, once the
  // part is written.
  std::function<void(std::string_view path,
                     std::function<void(std::optional<ChannelPiece>)> deliver)>
      read_channel;
  // A later start of the program asked this one to open a folder (`corvane PATH`); main thread.
  std::function<void(const std::string& dir)> on_open_folder;
};

// How a start went on the session bus.
enum class Instance {
  Primary,    // this process is the running program of its name
  Forwarded,  // the running program was brought to the front (and given the folder): nothing is
              // left to do here
  Alone,      // no session bus, or none wanted: this process runs on its own
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Connects to the display and creates the window. The error names what failed.
  virtual schema::Result<schema::Unit> start(const ShellConfig& config, Handlers handlers) = 0;
  // Runs the event loop until the window is closed.
  virtual void run() = 0;

  // Runs a task on the event loop's thread (at once when already there).
  virtual void on_main(std::function<void()> task) = 0;
  // Runs a script in the page of a window; main thread only.
  virtual void run_script(const std::string& window, std::string script) = 0;
  // Hands an address to the system's default handler; main thread only.
  virtual schema::Result<schema::Unit> open_url(const std::string& url) = 0;
  // Shows the native file or folder picker; done is called on the main thread.
  virtual void pick(const std::string& window, const PickOptions& options,
                    std::function<void(PickResult)> done) = 0;
  // Moves the window with the pointer, from the press that started the drag.
  virtual void start_dragging(const std::string& window) = 0;
  // Watches the files directly in a folder: changed gets the path of each file that was written,
  // created, deleted or renamed (the new name), on the main thread. A window has one watch; a new
  // one, or an empty dir, ends the last. Main thread only.
  virtual schema::Result<schema::Unit> watch_folder(
      const std::string& window, const std::string& dir,
      std::function<void(const std::string& path)> changed) = 0;
  // Before start: becomes the running program known on the session bus as `name`, or hands this
  // start (bring the window to the front, open the folder) to the one that already is. Later starts
  // reach the window once it runs. The error names what failed (no display).
  virtual schema::Result<Instance> claim_instance(const std::string& name,
                                                  const std::optional<std::string>& folder) {
    (void)name;
    (void)folder;
    return Instance::Alone;
  }
};

// The backend of this platform.
std::unique_ptr<Shell> make_shell();

// The toolkit this process runs with, e.g. "WebKitGTK 2.42.2 (GTK 3.24.38)". Needs no display.
std::string toolkit_version_text();

}  // namespace corvane::desktop::shell
