#pragma once

// Who the program is; the values come from the build.

#include <string_view>

namespace corvane::desktop::app {

struct Identity {
  std::string_view name;
  std::string_view version;
  std::string_view identifier;  // reverse-domain; names the per-user folders
};

inline constexpr Identity kIdentity{CORVANE_APP_NAME, CORVANE_APP_VERSION, CORVANE_APP_IDENTIFIER};

}  // namespace corvane::desktop::app
