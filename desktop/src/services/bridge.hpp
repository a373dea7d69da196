#pragma once

// Routes a message of the page ({"cmd", "args"} as JSON text) to the core's dispatcher or to a
// platform service, and its answer back. The core's commands are always allowed; a service command
// must be on the allow-list of the calling window.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/allow_list.hpp"
#include "services/handoff.hpp"
#include "services/serial_queue.hpp"
#include "services/service.hpp"

namespace corvane::desktop::services {

// Runs a task on the thread that platform services expect (the window's event loop).
using PostFn = std::function<void(std::function<void()>)>;

// A value of a service's "values" that is a handoff record stands for the text kept under its
// address (a description the core fetched, stored without crossing the page): each is replaced by
// its text, taken from handoff. Returns the refusal when one is no longer kept.
std::optional<std::string> take_handed_off_values(Handoff& handoff, Json& args);
// The same for the arguments of a core command: a top-level argument that is exactly a handoff
// record is bound as the text it names (resolve_spec_text of a cached description).
std::optional<std::string> take_handed_off_args(Handoff& handoff, Json& args);

class Bridge {
 public:
  // Services run through on_services; without it they run on the bridge's own thread. A core
  // command called with "handoff": true leaves a large result in handoff, when given, and answers
  // with a record of where to read it (handoff_reply).
  Bridge(AllowList allow, const ServiceRegistry& services, PostFn on_services = {},
         Handoff* handoff = nullptr)
      : allow_(std::move(allow)),
        services_(services),
        on_services_(std::move(on_services)),
        handoff_(handoff) {}

  // Returns at once: the message is read and run off the calling thread, in arrival order. reply is
  // called exactly once, later and from another thread.
  void handle(const std::string& window, std::string message, ReplyFn reply) const;

 private:
  void route(const std::string& window, std::string_view message, ReplyFn reply) const;
  void run_core(const std::string& window, const CommandInfo& info, Json args, ReplyFn reply) const;
  // Keeps a text of at least Handoff::kMinBytes in handoff_, as one of call's, and returns its
  // address.
  HandOffFn keeper(std::string_view type, Handoff::Call call) const;

  AllowList allow_;
  const ServiceRegistry& services_;
  PostFn on_services_;
  Handoff* handoff_;
  // The queues do not change what the bridge answers; they only order its work. The intake posts to
  // files_, so it is declared after it and drained first.
  mutable SerialQueue files_;
  mutable SerialQueue intake_;
};

}  // namespace corvane::desktop::services
