/*
 * Hands an address to the desktop's default handler, with the app's window as parent when there is
 * one, and returns GTK's error text on failure.
 */
#include "shell/gtk_backend.hpp"

namespace corvane::desktop::shell::gtk {

schema::Result<schema::Unit> Backend::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(window != nullptr ? GTK_WINDOW(window) : nullptr, url.c_str(),
                              GDK_CURRENT_TIME, &error)) {
    std::string why = error != nullptr ? error->message : "no handler";
    g_clear_error(&error);
    return schema::err(std::move(why));
  }
  return schema::Unit{};
}

}  // namespace corvane::desktop::shell::gtk
