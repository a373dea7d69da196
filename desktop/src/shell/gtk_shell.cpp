/*
 * Starts, runs and tears down the GTK side of the shell, and gives other threads a way onto the
 * main loop. start() stores the configuration before create_window reads it; run() then blocks in
 * gtk_main until the window's destruction ends the loop.
 */
#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "shell/gtk_backend.hpp"

namespace corvane::desktop::shell {

std::unique_ptr<Shell> make_shell() { return std::make_unique<gtk::Backend>(); }

namespace gtk {

using schema::err;
using schema::Result;
using schema::Unit;

Backend::~Backend() {
  end_folder_watch(*this);
  if (application != nullptr) g_object_unref(application);
  if (content != nullptr) g_object_unref(content);
  if (context != nullptr) g_object_unref(context);
}

Result<Unit> open_display() {
  // Unlike gtk_init, this returns on failure instead of ending the program. Both claim_instance
  // and start come through here, and GTK accepts the repeated call.
  if (gtk_init_check(nullptr, nullptr)) return Unit{};
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset: with DISPLAY empty and WAYLAND_DISPLAY "wayland-0", the
  // error names wayland-0.
  std::string name = display != nullptr && *display ? display
                     : wayland != nullptr && *wayland
                         ? wayland
                         : "(none: DISPLAY and WAYLAND_DISPLAY are unset)";
  return err("cannot open display " + name);
}

Result<Unit> Backend::start(const ShellConfig& cfg, Handlers h) {
  config = cfg;
  handlers = std::move(h);
  g_set_prgname(config.program_name.c_str());
  g_set_application_name(config.app_name.c_str());
  if (auto opened = open_display(); !opened) return opened;
  create_window(*this);
  // A session ending or Ctrl-C closes the window like the user would, so writes still finish.
  auto close_on_signal = [](gpointer data) -> gboolean {
    close_window(*static_cast<Backend*>(data));
    // Keeping the source means a second signal during the closing delay meets close_window's early
    // return, not the default action that would kill the process.
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, close_on_signal, this);
  g_unix_signal_add(SIGINT, close_on_signal, this);
  g_unix_signal_add(SIGHUP, close_on_signal, this);
  return Unit{};
}

void Backend::run() { gtk_main(); }

namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> task) {
  // A caller that already owns the main context runs the task right here, before this returns;
  // from other threads it is queued. Either way free_task deletes the heap copy afterwards.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                             new std::function<void()>(std::move(task)), free_task);
}

void Backend::on_main(std::function<void()> task) { post_to_main(std::move(task)); }

void Backend::run_script(const std::string& label, std::string script) {
  if (view == nullptr || label != config.window.label) return;
  // No callback is given, so the script's result and errors are discarded.
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace gtk

std::string toolkit_version_text() {
  auto dotted = [](unsigned major, unsigned minor, unsigned micro) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
  };
  // These calls report the libraries loaded at run time, which may be newer than the headers built
  // against.
  return "WebKitGTK " +
         dotted(webkit_get_major_version(), webkit_get_minor_version(),
                webkit_get_micro_version()) +
         " (GTK " +
         dotted(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version()) + ")";
}

}  // namespace corvane::desktop::shell
