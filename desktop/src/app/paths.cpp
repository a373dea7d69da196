/*
 * Finds the user's folders for settings, data and cache, and creates folders. user_dirs takes each
 * base from its XDG variable or else from the home folder, then appends the identifier. It creates
 * nothing itself; make_dirs does that for a given path.
 */
#include "app/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "corvane/schema/files.hpp"

namespace corvane::desktop::app {

using schema::err;
using schema::Result;
using schema::Unit;

namespace {

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

// A relative value is invalid by the XDG rules and is ignored.
std::string base_dir(const char* var, std::string_view fallback, const std::string& home) {
  const char* v = std::getenv(var);
  if (v != nullptr && v[0] == '/') return v;
  if (home.empty()) return {};
  return home + "/" + std::string(fallback);
}

}  // namespace

Result<UserDirs> user_dirs(std::string_view identifier) {
  std::string home = home_dir();
  UserDirs d;
  d.config = base_dir("XDG_CONFIG_HOME", ".config", home);
  d.data = base_dir("XDG_DATA_HOME", ".local/share", home);
  d.cache = base_dir("XDG_CACHE_HOME", ".cache", home);
  // A missing home folder matters only if one of the three variables is unset or relative.
  if (d.config.empty() || d.data.empty() || d.cache.empty()) {
    return err(std::string("no home folder: set HOME or the XDG base directories"));
  }
  std::string id(identifier);
  d.config += "/" + id;
  d.data += "/" + id;
  d.cache += "/" + id;
  return d;
}

// Ignores XDG_CONFIG_HOME, so the result differs from user_dirs' config when that variable points
// elsewhere.
std::string usual_config_dir(std::string_view identifier) {
  return home_dir() + "/.config/" + std::string(identifier);
}

Result<Unit> make_dirs(const std::string& path) {
  if (path.empty()) return err(std::string("empty path"));
  // Creates the parents first: "/a/b" makes "/a", then "/a/b". Starting at 1 avoids an empty part
  // before the leading slash.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return err("cannot create " + part + ": " + schema::system_message(errno));
    }
  }
  // mkdir also reports EEXIST for a plain file, so only this check shows that the path is a
  // folder.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return err("cannot create " + path + ": not a folder");
  }
  return Unit{};
}

}  // namespace corvane::desktop::app
