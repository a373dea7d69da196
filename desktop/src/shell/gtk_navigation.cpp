/*
 * Decides where the view may go. A navigation or a request for a new window is described as a
 * NavigationRequest, judged by decide_navigation, and then loaded in the view, passed to the
 * system's handler or dropped.
 */
#include "shell/gtk_backend.hpp"
#include "shell/navigation.hpp"

namespace corvane::desktop::shell::gtk {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default

  // The cast holds because response decisions, which are of another class, have returned above.
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  guint modifiers = webkit_navigation_action_get_modifiers(action);

  NavigationRequest r;
  r.url = uri != nullptr ? uri : "";
  r.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  r.main_frame = true;  // WebKitGTK does not tell the frame; inner frames are treated alike
  r.ctrl_or_shift = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  // GDK reports Alt as MOD1 and may report the logo key as SUPER, so both are folded in with Meta.
  r.meta_or_alt = (modifiers & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0;

  switch (decide_navigation(r)) {
    case NavigationDecision::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationDecision::OpenExternally:
      webkit_policy_decision_ignore(decision);
      (void)b.open_url(std::string(r.url));
      break;
    case NavigationDecision::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  // TRUE keeps WebKit's default handler from deciding the same request again.
  return TRUE;
}

}  // namespace

void connect_navigation_policy(Backend& b) {
  g_signal_connect(b.view, "decide-policy", G_CALLBACK(on_decide_policy), &b);
}

}  // namespace corvane::desktop::shell::gtk
