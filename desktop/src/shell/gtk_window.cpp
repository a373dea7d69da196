#include <glob.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "shell/gtk_backend.hpp"
#include "shell/navigation.hpp"

namespace corvane::desktop::shell::gtk {

namespace {

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    b.press = {true, event->button, static_cast<gint>(event->x_root),
               static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;  // the page still gets the press
}

gboolean on_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<Backend*>(data)->press.held = false;
  return FALSE;
}

// With CORVANE_TRACE_FIRST_PAINT set, the wall clock of the first frame after the page loaded goes
// to standard error (the start-up benchmark reads it).
void after_paint(GdkFrameClock* clock, gpointer data) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  std::fprintf(stderr, "first-paint %lld\n",
               static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stderr);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(after_paint), data);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && b.handlers.on_page_committed) {
    b.handlers.on_page_committed(b.config.window.label);
  }
  static bool traced = false;
  if (event == WEBKIT_LOAD_FINISHED && !traced &&
      std::getenv("CORVANE_TRACE_FIRST_PAINT") != nullptr) {
    traced = true;
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view))) {
      g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), nullptr);
      gtk_widget_queue_draw(GTK_WIDGET(view));
    }
  }
}

// Without a GPU render node WebKit composites with software GL, which holds frames for seconds
// at a time (a closed dialog's backdrop lingers and takes the next clicks); painting without
// compositing has no such stall. WEBKIT_FORCE_COMPOSITING_MODE still asks for compositing.
bool paint_without_compositing() {
  if (std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr) return false;
  glob_t found{};
  bool gpu = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return !gpu;
}

// A crashed web process leaves the view blank: load the page again and let it say so. A page that
// keeps crashing is not reloaded in a loop.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  if (b.closing || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crash";
  gint64 now = g_get_monotonic_time();
  constexpr gint64 kWindowUs = 60 * G_USEC_PER_SEC;
  if (now - b.crash_window_start > kWindowUs) {
    b.crash_window_start = now;
    b.crashes_in_window = 0;
  }
  if (++b.crashes_in_window > 3) {
    std::fprintf(stderr, "corvane: the page stopped again (%s); not reloading it\n", why);
    return;
  }
  std::fprintf(stderr, "corvane: the page stopped (%s); reloading it\n", why);
  std::string start =
      std::string(kAppOrigin) + "/" + b.config.window.start_path + "?reloaded=" + why;
  webkit_web_view_load_uri(view, start.c_str());
}

constexpr guint kStorageGraceMs = 1000;

// The page answers whether it may close: it asks the user first when tabs hold unsaved work.
constexpr char kMayClose[] =
    "typeof window.corvaneMayClose === 'function' ? window.corvaneMayClose() : true";

void on_may_close(GObject* view, GAsyncResult* result, gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  b.close_asked_at = 0;
  GError* error = nullptr;
  JSCValue* answer =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // A page that cannot answer holds nothing it could keep.
  bool close = answer == nullptr || !jsc_value_is_boolean(answer) || jsc_value_to_boolean(answer);
  if (answer != nullptr) g_object_unref(answer);
  if (error != nullptr) g_error_free(error);
  if (close) close_window(b);
}

// A page that does not answer cannot keep the window open: closing again a moment later ends it at
// once (a double click is still one request).
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  constexpr gint64 kPageAnswerUs = G_USEC_PER_SEC;
  gint64 now = g_get_monotonic_time();
  if (b.view == nullptr) {
    close_window(b);
  } else if (b.close_asked_at == 0) {
    b.close_asked_at = now;
    webkit_web_view_evaluate_javascript(b.view, kMayClose, -1, nullptr, nullptr, nullptr,
                                        on_may_close, &b);
  } else if (now - b.close_asked_at > kPageAnswerUs) {
    close_window(b);
  }
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) { close_window(*static_cast<Backend*>(data)); }

// The page's questions (window.confirm, alert) show as the program's own dialog: WebKit's default
// one is titled with the page's address. The page waits until the user answers; our main loop runs
// on meanwhile. Under automation WebKit leaves the dialog to the WebDriver client.
void on_question_answered(GtkDialog* dialog, gint response, gpointer data) {
  auto* question = static_cast<WebKitScriptDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(question) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(question, response == GTK_RESPONSE_OK);
  }
  webkit_script_dialog_close(question);
  webkit_script_dialog_unref(question);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* question, gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(question);
  if (webkit_web_view_is_controlled_by_automation(view) || b.window == nullptr ||
      (type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_ALERT)) {
    return FALSE;
  }
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(b.window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(question));
  gtk_window_set_title(GTK_WINDOW(dialog), b.config.window.title.c_str());
  // Dropping work is never the default answer.
  if (confirm) gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  g_signal_connect(dialog, "response", G_CALLBACK(on_question_answered),
                   webkit_script_dialog_ref(question));
  gtk_widget_show(dialog);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  b.window = nullptr;
  b.view = nullptr;
  gtk_main_quit();
}

// Pages never open windows of their own (window.open): browser addresses go to the system's
// handler, anything else is dropped.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  NavigationRequest r;
  r.url = uri != nullptr ? uri : "";
  r.new_window = true;
  r.ctrl_or_shift = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  r.meta_or_alt = (modifiers & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0;
  if (decide_navigation(r) == NavigationDecision::OpenExternally)
    (void)b.open_url(std::string(r.url));
  return nullptr;
}

// Without a GPU, WebKit's GPU painting runs on a software OpenGL whose textures cost some 40 MB
// more than painting on the CPU, for no speed. The web process reads this at launch; a setting of
// the user's wins.
void paint_on_cpu_without_gpu() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return;
  }
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

}  // namespace

void create_window(Backend& b) {
  const auto& cfg = b.config;
  paint_on_cpu_without_gpu();
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", cfg.data_dir.c_str(),
                                      "base-cache-directory", cfg.cache_dir.c_str(), nullptr);
  b.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_app_scheme(b);

  b.content = webkit_user_content_manager_new();
  register_ipc(b);
  if (cfg.automation) enable_automation(b);

  b.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", b.context, "user-content-manager", b.content,
      "is-controlled-by-automation", cfg.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(b.view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (paint_without_compositing()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  connect_navigation_policy(b);
  g_signal_connect(b.view, "load-changed", G_CALLBACK(on_load_changed), &b);
  g_signal_connect(b.view, "create", G_CALLBACK(on_create), &b);
  g_signal_connect(b.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &b);
  g_signal_connect(b.view, "close", G_CALLBACK(on_view_close), &b);
  g_signal_connect(b.view, "script-dialog", G_CALLBACK(on_script_dialog), &b);
  g_signal_connect(b.view, "button-press-event", G_CALLBACK(on_press), &b);
  g_signal_connect(b.view, "button-release-event", G_CALLBACK(on_release), &b);

  b.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(b.window);
  gtk_window_set_title(win, cfg.window.title.c_str());
  gtk_window_set_resizable(win, cfg.window.resizable ? TRUE : FALSE);
  if (cfg.window.hidden_title) {
    // The platform's own title bar, keeping its buttons but drawing no title text; the window's
    // title still names it to the system.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(nullptr));
    gtk_window_set_titlebar(win, bar);
  }
  gtk_container_add(GTK_CONTAINER(b.window), GTK_WIDGET(b.view));
  gtk_window_set_default_size(win, cfg.window.width, cfg.window.height);
  g_signal_connect(b.window, "delete-event", G_CALLBACK(on_delete), &b);
  g_signal_connect(b.window, "destroy", G_CALLBACK(on_destroy), &b);

  std::string start = std::string(kAppOrigin) + "/" + cfg.window.start_path;
  webkit_web_view_load_uri(b.view, start.c_str());
  gtk_widget_show_all(b.window);
  gtk_widget_grab_focus(GTK_WIDGET(b.view));
}

void close_window(Backend& b) {
  if (b.closing || b.window == nullptr) return;
  b.closing = true;
  gtk_widget_hide(b.window);
  b.close_timer = g_timeout_add(
      kStorageGraceMs,
      [](gpointer data) -> gboolean {
        auto& backend = *static_cast<Backend*>(data);
        backend.close_timer = 0;
        if (backend.window != nullptr) gtk_widget_destroy(backend.window);
        return G_SOURCE_REMOVE;
      },
      &b);
}

void present_window(Backend& b) {
  if (b.window == nullptr) return;
  if (b.closing) {
    // Started again in the moment between the close and the end: the page is still there.
    if (b.close_timer != 0) g_source_remove(b.close_timer);
    b.close_timer = 0;
    b.closing = false;
    gtk_widget_show(b.window);
  }
  gtk_window_present(GTK_WINDOW(b.window));
}

void Backend::start_dragging(const std::string& label) {
  if (window == nullptr || label != config.window.label || !press.held) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(press.button), press.x_root,
                             press.y_root, press.time);
  press.held = false;
}

}  // namespace corvane::desktop::shell::gtk
