#pragma once

// Which platform-service commands each window may call. The core's own commands are not listed
// here: they are always allowed.

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace corvane::desktop::bridge {

class AllowList {
 public:
  void allow(std::string_view window, std::string_view command);
  bool allows(std::string_view window, std::string_view command) const;
  std::size_t size(std::string_view window) const;

  // The list of the window "main": what the interface calls.
  static AllowList for_main_window();

 private:
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> windows_;
};

// The refusal text for a command the window may not call.
std::string not_allowed(std::string_view window, std::string_view command);

}  // namespace corvane::desktop::bridge
