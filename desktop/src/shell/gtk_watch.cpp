/*
 * Watches one folder at a time and passes the path of a changed entry to a callback. The
 * FolderWatch made by watch_folder is the signal data of on_event, so it lives until
 * end_folder_watch has disconnected it from the monitor.
 */
#include "shell/gtk_backend.hpp"

namespace corvane::desktop::shell::gtk {

struct FolderWatch {
  GFileMonitor* monitor = nullptr;
  std::function<void(const std::string&)> changed;
};

namespace {

void on_event(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
  GFile* which = file;
  switch (event) {
    // A write is reported once, when the writer is done, not for every block it writes.
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      break;
    // Saved through a temporary file renamed over the document: the new name is the one that
    // matters.
    case G_FILE_MONITOR_EVENT_RENAMED:
      if (other != nullptr) which = other;
      break;
    default:
      return;
  }
  char* path = g_file_get_path(which);
  if (path == nullptr) return;
  std::string text = path;
  g_free(path);
  static_cast<FolderWatch*>(data)->changed(text);
}

}  // namespace

void end_folder_watch(Backend& b) {
  FolderWatch* w = b.folder_watch;
  if (w == nullptr) return;
  b.folder_watch = nullptr;
  // Disconnecting comes before the delete: a monitor kept alive by another reference could
  // otherwise deliver an event to freed data.
  g_signal_handlers_disconnect_by_data(w->monitor, w);
  g_file_monitor_cancel(w->monitor);
  g_object_unref(w->monitor);
  delete w;
}

schema::Result<schema::Unit> Backend::watch_folder(
    const std::string& label, const std::string& dir,
    std::function<void(const std::string& path)> changed) {
  if (label != config.window.label) return schema::err("no window " + label);
  // The label was checked first, so a wrong one leaves the present watch running. Past this point
  // the old watch is gone, even if the new folder cannot be watched; an empty folder name just
  // stops watching.
  end_folder_watch(*this);
  if (dir.empty()) return schema::Unit{};
  GFile* folder = g_file_new_for_path(dir.c_str());
  GError* error = nullptr;
  // Without WATCH_MOVES a rename would arrive as a deletion and a creation, and on_event would see
  // no RENAMED event.
  GFileMonitor* monitor =
      g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  g_object_unref(folder);
  if (monitor == nullptr) {
    std::string why = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return schema::err("cannot watch " + dir + ": " + why);
  }
  folder_watch = new FolderWatch{monitor, std::move(changed)};
  g_signal_connect(monitor, "changed", G_CALLBACK(on_event), folder_watch);
  return schema::Unit{};
}

}  // namespace corvane::desktop::shell::gtk
