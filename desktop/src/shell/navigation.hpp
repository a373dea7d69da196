#pragma once

// What the web view may load. Only the app's own origin ever loads in the window (any page there
// could call the bridge); links meant for a browser go to the system's handler.

#include <string_view>

namespace corvane::desktop::shell {

inline constexpr std::string_view kAppOrigin = "app://localhost";
// Path of the app's origin under which large results of calls are read once (services::Handoff).
inline constexpr std::string_view kHandoffPath = "/_handoff/";

struct NavigationRequest {
  std::string_view url;
  bool main_frame = true;
  bool new_window = false;     // target "_blank", window.open, or a click the view would open apart
  bool ctrl_or_shift = false;  // modifiers of the click that started it
  bool meta_or_alt = false;
};

enum class NavigationDecision { Allow, Refuse, OpenExternally };

NavigationDecision decide_navigation(const NavigationRequest& request);

bool is_app_url(std::string_view url);

// Addresses the system's handler may be given: http, https, mailto and tel.
bool is_openable_url(std::string_view url);

}  // namespace corvane::desktop::shell
