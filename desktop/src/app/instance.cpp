/*
 * Works out the bus name that belongs to a settings folder and reads what the command line asks of
 * a start. instance_name brings both folders to one spelling before comparing them, and hashes the
 * path when they differ. read_start_request goes through the arguments once and stops at the first
 * error.
 */
#include "app/instance.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "corvane/schema/failure.hpp"

namespace corvane::desktop::app {

using schema::err;
using schema::Result;

namespace {

// Symbolic links and stray slashes do not make a folder another one.
std::string same_folder(const std::string& path) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  // weakly_canonical accepts a path whose last parts do not exist yet. If it fails, the path is
  // only tidied as text, with links left unresolved.
  std::string out = (ec ? std::filesystem::path(path).lexically_normal() : resolved).string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// 64-bit FNV-1a. Its result is part of the bus name, so programs that hash differently would not
// find each other for the same folder.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string instance_name(std::string_view identifier, const std::string& config_dir,
                          const std::string& usual_config_dir) {
  std::string folder = same_folder(config_dir);
  if (folder == same_folder(usual_config_dir)) return std::string(identifier);
  char element[24];
  // A bus name element may not start with a digit.
  std::snprintf(element, sizeof element, ".s%016llx",
                static_cast<unsigned long long>(fnv1a(folder)));
  return std::string(identifier) + element;
}

Result<StartRequest> read_start_request(const std::vector<std::string>& args) {
  StartRequest r;
  for (const auto& a : args) {
    if (a == "--automation") {
      r.automation = true;
    } else if (a == "--version") {
      r.version = true;
    } else if (!a.empty() && a[0] == '-') {
      // Also skips a folder whose name starts with '-'; it can be given as "./-name".
      continue;
    } else if (r.folder) {
      return err("one folder at a time (" + *r.folder + " and " + a + " were given)");
    } else {
      struct stat st;
      if (::stat(a.c_str(), &st) != 0) return err(a + ": " + schema::system_message(errno));
      if (!S_ISDIR(st.st_mode)) return err(a + ": not a folder");
      std::error_code ec;
      auto absolute = std::filesystem::canonical(a, ec);
      if (ec) return err(a + ": " + ec.message());
      r.folder = absolute.string();
    }
  }
  return r;
}

}  // namespace corvane::desktop::app
