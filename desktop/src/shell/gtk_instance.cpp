#include <cstdio>

#include "shell/gtk_backend.hpp"

namespace corvane::desktop::shell::gtk {

using schema::err;
using schema::Result;

namespace {

void on_activate(GApplication*, gpointer data) { present_window(*static_cast<Backend*>(data)); }

void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  present_window(b);
  for (gint i = 0; i < count; ++i) {
    gchar* path = g_file_get_path(files[i]);
    if (path != nullptr && b.handlers.on_open_folder) b.handlers.on_open_folder(path);
    g_free(path);
  }
}

}  // namespace

// A GtkApplication rather than a plain GApplication: it carries the launcher's startup
// notification from the later start to this one, so the window may take the focus. The window is
// not added to it; the event loop stays gtk_main.
Result<Instance> Backend::claim_instance(const std::string& name,
                                         const std::optional<std::string>& folder) {
  if (auto opened = open_display(); !opened) return err(std::move(opened.error()));
  if (!g_application_id_is_valid(name.c_str())) {
    std::fprintf(stderr,
                 "corvane: %s is not a valid bus name; other starts open windows of their own\n",
                 name.c_str());
    return Instance::Alone;
  }
  application = G_APPLICATION(gtk_application_new(name.c_str(), G_APPLICATION_HANDLES_OPEN));
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    std::fprintf(stderr,
                 "corvane: cannot take the name %s on the session bus (%s); other starts "
                 "open windows of their own\n",
                 name.c_str(), error->message);
    g_error_free(error);
    return Instance::Alone;
  }
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  if (bus == nullptr) {
    std::fprintf(stderr, "corvane: no session bus; other starts open windows of their own\n");
    return Instance::Alone;
  }
  if (g_application_get_is_remote(application)) {
    if (folder) {
      GFile* file = g_file_new_for_path(folder->c_str());
      g_application_open(application, &file, 1, "");
      g_object_unref(file);
    } else {
      g_application_activate(application);
    }
    // The call is on its way only once the connection has written it.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return Instance::Forwarded;
  }
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(application, "open", G_CALLBACK(on_open), this);
  return Instance::Primary;
}

}  // namespace corvane::desktop::shell::gtk
