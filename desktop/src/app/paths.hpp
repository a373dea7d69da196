#pragma once

// Per-user folders of the application, after the XDG base directory rules.

#include <string>
#include <string_view>

#include "corvane/schema/result.hpp"

namespace corvane::desktop::app {

struct UserDirs {
  std::string config;  // settings.json, corvane.db
  std::string data;    // web storage
  std::string cache;
};

// Folders named after the identifier; nothing is created here.
schema::Result<UserDirs> user_dirs(std::string_view identifier);

// Where the settings folder is when no XDG variable moves it: $HOME/.config/<identifier>.
std::string usual_config_dir(std::string_view identifier);

// Creates the folder and its missing parents (mode 0700 for new ones).
schema::Result<schema::Unit> make_dirs(const std::string& path);

}  // namespace corvane::desktop::app
