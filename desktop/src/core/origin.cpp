/*
 * Tells whether a URL belongs to the app's own origin.
 */
#include "corvane/desktop/origin.hpp"

namespace corvane::desktop {

bool is_app_url(std::string_view url) {
  if (url.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  auto rest = url.substr(kAppOrigin.size());
  // The origin must end here, or a longer host that merely starts with it would match.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace corvane::desktop
