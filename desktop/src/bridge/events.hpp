#pragma once

// Events from the program to the pages that listen for them. A page registers a listener for an
// event name and gets an id; each emit reaches the page as a DOM event "corvane:event" on window
// whose detail is {event, id, payload}.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/service.hpp"

namespace corvane::desktop::bridge {

class EventHub {
 public:
  // Runs a script in the page of a window (the shell's part).
  using ScriptSink = std::function<void(const std::string& window, std::string script)>;
  explicit EventHub(ScriptSink sink) : sink_(std::move(sink)) {}

  std::uint64_t listen(const std::string& window, const std::string& event);
  bool unlisten(const std::string& window, const std::string& event, std::uint64_t id);
  // Drops the listeners of a window whose page was replaced.
  void forget(const std::string& window);
  // To every listener of the event; to those of one window when target is set.
  void emit(const std::string& event, const Json& payload, const std::string* target = nullptr);

  // event.listen, event.unlisten, event.emit, event.emit_to
  void register_commands(ServiceRegistry& registry);

  // The script that delivers one event to one listener.
  static std::string delivery_script(const std::string& event, std::uint64_t id,
                                     const Json& payload);

 private:
  struct Listener {
    std::string window;
    std::string event;
    std::uint64_t id;
  };
  ScriptSink sink_;
  std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace corvane::desktop::bridge
