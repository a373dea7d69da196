/*
 * Keeps a table of which window listens for which event name, and turns an emitted event into one
 * script per matching listener, handed to the sink given at construction. Ids come from one
 * counter shared by the windows, and both the table and the counter are touched only under the
 * mutex. The page reaches the same methods through registered service commands, which check their
 * arguments before calling them.
 */
#include "bridge/events.hpp"

#include <algorithm>

#include "corvane/desktop/args.hpp"

namespace corvane::desktop::bridge {

// Listening twice from the same window makes two entries with separate ids, so one emit then
// reaches that window twice.
std::uint64_t EventHub::listen(const std::string& window, const std::string& event) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  listeners_.push_back({window, event, id});
  return id;
}

// Window, event and id must all match, so an id given to one window removes nothing when another
// window sends it. False means no such entry.
bool EventHub::unlisten(const std::string& window, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    return l.id == id && l.window == window && l.event == event;
  });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

// The counter is not reset here, so a late unlisten from the replaced page cannot hit a listener
// of the new one.
void EventHub::forget(const std::string& window) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
}

std::string EventHub::delivery_script(const std::string& event, std::uint64_t id,
                                      const Json& payload) {
  // JSON is valid JavaScript, so the detail is written as a literal.
  std::string detail =
      schema::to_json(Json::object({{"event", Json(event)},
                                    {"id", Json(static_cast<unsigned long long>(id))},
                                    {"payload", payload}}));
  return "window.dispatchEvent(new CustomEvent(\"corvane:event\",{detail:" + detail + "}));";
}

void EventHub::emit(const std::string& event, const Json& payload, const std::string* target) {
  std::vector<Listener> to;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
      if (l.event == event && (target == nullptr || l.window == *target)) to.push_back(l);
    }
  }
  // The sink runs after the lock is released, on copies: a sink that led back into listen or
  // unlisten would otherwise block on the mutex its own thread holds. A listener removed after the
  // copy still gets this event.
  for (const auto& l : to) sink_(l.window, delivery_script(event, l.id, payload));
}

// The handlers capture this, so the hub must outlive their use.
void EventHub::register_commands(ServiceRegistry& registry) {
  registry.add("event.listen", [this](const Call& call, ReplyFn reply) {
    Args a("event.listen", call.args);
    auto event = a.string("event");
    if (!event) return reply(CommandReply::invalid_args(event.error()));
    if (event->empty())
      return reply(CommandReply::invalid_args(a.invalid("event", "empty event name")));
    reply(CommandReply::ok(Json(static_cast<unsigned long long>(listen(call.window, *event)))));
  });
  registry.add("event.unlisten", [this](const Call& call, ReplyFn reply) {
    Args a("event.unlisten", call.args);
    auto event = a.string("event");
    if (!event) return reply(CommandReply::invalid_args(event.error()));
    auto id = a.any("eventId");
    if (!id) return reply(CommandReply::invalid_args(id.error()));
    if (!(*id)->is_int() && !(*id)->is_uint()) {
      return reply(CommandReply::invalid_args(a.invalid("eventId", "expected a listener id")));
    }
    // A negative id wraps to a huge one that no listener has, so the reply is false rather than an
    // error.
    std::uint64_t n =
        (*id)->is_int() ? static_cast<std::uint64_t>((*id)->as_int()) : (*id)->as_uint();
    reply(CommandReply::ok(Json(unlisten(call.window, *event, n))));
  });
  // The handler keeps name as a view, which is valid because both uses below pass string literals.
  auto emit_command = [this](std::string_view name, bool targeted) {
    return [this, name, targeted](const Call& call, ReplyFn reply) {
      Args a(name, call.args);
      std::string target;
      if (targeted) {
        auto t = a.string("target");
        if (!t) return reply(CommandReply::invalid_args(t.error()));
        target = *t;
      }
      auto event = a.string("event");
      if (!event) return reply(CommandReply::invalid_args(event.error()));
      const Json* payload = a.optional("payload");
      emit(*event, payload != nullptr ? *payload : Json(), targeted ? &target : nullptr);
      reply(CommandReply::ok(Json()));
    };
  };
  registry.add("event.emit", emit_command("event.emit", false));
  registry.add("event.emit_to", emit_command("event.emit_to", true));
}

}  // namespace corvane::desktop::bridge
