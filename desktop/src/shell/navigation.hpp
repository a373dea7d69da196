#pragma once

// What the web view may load. Only the app's own origin ever loads in the window (any page there
// could call the bridge); links meant for a browser go to the system's handler.

#include <string_view>

#include "corvane/desktop/origin.hpp"

namespace corvane::desktop::shell {

struct NavigationRequest {
  std::string_view url;
  bool main_frame = true;
  bool new_window = false;     // target "_blank", window.open, or a click the view would open apart
  bool ctrl_or_shift = false;  // modifiers of the click that started it
  bool meta_or_alt = false;
};

enum class NavigationDecision { Allow, Refuse, OpenExternally };

NavigationDecision decide_navigation(const NavigationRequest& request);

// Addresses the system's handler may be given: http, https, mailto and tel.
bool is_openable_url(std::string_view url);

}  // namespace corvane::desktop::shell
