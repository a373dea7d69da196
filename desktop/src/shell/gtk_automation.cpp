/*
 * Lets a WebDriver client drive the app's window. Automation is allowed on the web context, and
 * when a session starts it is told the program's name and version, then handed the existing view
 * in place of a new one. The Backend travels as signal data, so it has to outlive these
 * connections.
 */
#include <cstdio>

#include "shell/gtk_backend.hpp"

namespace corvane::desktop::shell::gtk {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  // The session drives the one window there is.
  return static_cast<Backend*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  // WebDriver matches the capability browserName against this name.
  webkit_application_info_set_name(info, b.config.program_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // A part that does not parse keeps its zero: "2.5" is announced as 2.5.0.
  std::sscanf(b.config.app_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major),
                                      static_cast<guint64>(minor), static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &b);
}

}  // namespace

void enable_automation(Backend& b) {
  webkit_web_context_set_automation_allowed(b.context, TRUE);
  g_signal_connect(b.context, "automation-started", G_CALLBACK(on_automation_started), &b);
}

}  // namespace corvane::desktop::shell::gtk
