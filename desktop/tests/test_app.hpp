#pragma once

// The App of a test binary, built as the window's run builds one: its commands' events go to the
// sink a test sets (none by default).

#include <mutex>
#include <utility>

#include "bridge/call_registry.hpp"
#include "corvane/desktop/dispatcher.hpp"

namespace corvane::desktop {

namespace test_detail {
inline std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
inline EventSink& sink() {
  static EventSink s;
  return s;
}
}  // namespace test_detail

inline void set_test_events(EventSink sink) {
  std::lock_guard lock(test_detail::sink_mutex());
  test_detail::sink() = std::move(sink);
}

inline App& test_app() {
  static App app([](const std::string& event, const Json& payload) {
    EventSink to;
    {
      std::lock_guard lock(test_detail::sink_mutex());
      to = test_detail::sink();
    }
    if (to) to(event, payload);
  });
  return app;
}

// A reply as the tables of cases tell them apart: refused arguments apart from other errors.
enum class Outcome { Ok, Error, InvalidArgs };
inline Outcome outcome(const CommandReply& r) {
  if (r.kind == CommandReply::Kind::Ok) return Outcome::Ok;
  return r.error_kind == ErrorKind::InvalidArgs ? Outcome::InvalidArgs : Outcome::Error;
}

}  // namespace corvane::desktop
