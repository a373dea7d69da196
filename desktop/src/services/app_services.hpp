#pragma once

// What the window asks of the program itself: what it is and runs with, and the folder that a
// start of the program asked it to open.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/events.hpp"
#include "bridge/service.hpp"

namespace corvane::desktop::services {

struct About {
  std::string name;
  std::string version;
  std::vector<std::string> libraries;  // as `corvane --version` prints them
};

// Tells the page that a folder waits to be opened; the page takes it with app.take_folder.
inline constexpr std::string_view kOpenFolderEvent = "app://open-folder";

// The folder asked for by `corvane PATH`, at this start or a later one. Kept until the page takes
// it, so that a request made while the page is still loading is not lost; the last one wins.
class FolderRequests {
 public:
  explicit FolderRequests(bridge::EventHub& events) : events_(events) {}
  void ask(std::string dir);
  std::optional<std::string> take();

 private:
  bridge::EventHub& events_;
  std::mutex mutex_;
  std::optional<std::string> waiting_;
};

// app.about {} → {name, version, libraries}; app.take_folder {} → the folder waiting, once, or
// null.
void register_app(bridge::ServiceRegistry& registry, About about, FolderRequests& folders);

}  // namespace corvane::desktop::services
