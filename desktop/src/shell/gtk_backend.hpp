#pragma once

// The GTK 3 + WebKitGTK backend of the window shell. Each concern lives in its own gtk_*.cpp; they
// share this state.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

#include "shell/shell.hpp"

namespace corvane::desktop::shell::gtk {

struct Backend;

// The last pointer press in the view, from which a window drag starts.
struct Press {
  bool held = false;
  guint button = 0;
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = 0;
};

struct FolderWatch;

struct Backend final : Shell {
  ShellConfig config;
  Handlers handlers;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  Press press;
  bool closing = false;
  gint64 close_asked_at = 0;      // while the page is asked whether it may close
  gint64 crash_window_start = 0;  // web process crashes counted since then
  int crashes_in_window = 0;
  FolderWatch* folder_watch = nullptr;
  guint close_timer = 0;                // ends the event loop once storage had its moment
  GApplication* application = nullptr;  // the bus name that later starts reach

  ~Backend() override;
  schema::Result<schema::Unit> start(const ShellConfig& config, Handlers handlers) override;
  void run() override;
  void on_main(std::function<void()> task) override;
  void run_script(const std::string& window, std::string script) override;
  schema::Result<schema::Unit> open_url(const std::string& url) override;
  void pick(const std::string& window, const PickOptions& options,
            std::function<void(PickResult)> done) override;
  void start_dragging(const std::string& window) override;
  schema::Result<schema::Unit> watch_folder(
      const std::string& window, const std::string& dir,
      std::function<void(const std::string& path)> changed) override;
  schema::Result<Instance> claim_instance(const std::string& name,
                                          const std::optional<std::string>& folder) override;
};

// gtk_shell.cpp: connects to the display; the error names the display that could not be opened.
schema::Result<schema::Unit> open_display();

// gtk_watch.cpp: ends the folder watch, if any.
void end_folder_watch(Backend& b);

// Runs a task on the main loop; usable from any thread, even after the shell is gone.
void post_to_main(std::function<void()> task);
// gtk_window.cpp: the web context with persistent storage, the view and the window `main`.
void create_window(Backend& b);
// Hides the window and ends the event loop a moment later, so that the web view's storage
// written just before the close reaches the disk (its processes end with this one).
void close_window(Backend& b);
// Shows the window in front of the others; a window on its way out stays open after all.
void present_window(Backend& b);
// gtk_assets.cpp: serves app://localhost/ from the embedded files.
void register_app_scheme(Backend& b);
// gtk_ipc.cpp: the "ipc" message handler whose replies settle the page's promise.
void register_ipc(Backend& b);
// gtk_navigation.cpp: keeps the view on the app's origin.
void connect_navigation_policy(Backend& b);
// gtk_automation.cpp: lets WebKitWebDriver drive the window (with --automation only).
void enable_automation(Backend& b);

}  // namespace corvane::desktop::shell::gtk
