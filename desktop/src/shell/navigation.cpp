#include "shell/navigation.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace corvane::desktop::shell {

bool is_openable_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme == "mailto" || scheme == "tel") return colon + 1 < url.size();
  if (scheme == "http" || scheme == "https") {
    return url.substr(colon + 1, 2) == "//" && colon + 3 < url.size();
  }
  return false;
}

NavigationDecision decide_navigation(const NavigationRequest& r) {
  bool external = is_openable_url(r.url);
  if (r.new_window) {
    // There is one window: pages of our own never open apart, browser links open in the browser.
    bool plain_or_modified = !r.meta_or_alt || r.ctrl_or_shift;
    return external && plain_or_modified ? NavigationDecision::OpenExternally
                                         : NavigationDecision::Refuse;
  }
  if (is_app_url(r.url)) return NavigationDecision::Allow;
  // A frame inside the page never sends the user to a browser on its own.
  if (external && (r.main_frame || r.ctrl_or_shift)) return NavigationDecision::OpenExternally;
  return NavigationDecision::Refuse;
}

}  // namespace corvane::desktop::shell
