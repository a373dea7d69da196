/*
 * Holds the one folder that waits to be opened and answers the page's questions about the program.
 * ask stores the folder and then emits an event that carries no path; the page fetches the path
 * through app.take_folder, which empties the slot.
 */
#include "services/app_services.hpp"

#include <utility>

namespace corvane::desktop::services {

void FolderRequests::ask(std::string dir) {
  {
    // The lock ends before emit, so a listener that calls take at once finds the folder and does
    // not block on mutex_.
    std::lock_guard lock(mutex_);
    waiting_ = std::move(dir);
  }
  events_.emit(std::string(kOpenFolderEvent), Json::object());
}

std::optional<std::string> FolderRequests::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(waiting_, std::nullopt);
}

void register_app(bridge::ServiceRegistry& registry, About about, FolderRequests& folders) {
  // Built once here; the handler keeps its own copy, so about need not outlive this call.
  Json libraries = Json::array();
  for (const auto& l : about.libraries) libraries.push_back(Json(l));
  Json record = Json::object(
      {{"name", Json(about.name)}, {"version", Json(about.version)}, {"libraries", libraries}});
  registry.add("app.about",
               [record](const bridge::Call&, ReplyFn reply) { reply(CommandReply::ok(record)); });
  registry.add("app.take_folder", [&folders](const bridge::Call&, ReplyFn reply) {
    auto dir = folders.take();
    reply(CommandReply::ok(dir ? Json(*dir) : Json()));
  });
}

}  // namespace corvane::desktop::services
