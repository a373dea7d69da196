#pragma once

// Routes a message of the page ({"cmd", "args"} as JSON text) to the core's dispatcher or to a
// platform service, and its answer back. The core's commands are always allowed; a service command
// must be on the allow-list of the calling window.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/allow_list.hpp"
#include "bridge/channels.hpp"
#include "bridge/serial_queue.hpp"
#include "bridge/service.hpp"
#include "corvane/desktop/dispatcher.hpp"

namespace corvane::desktop::bridge {

// Runs a task on the thread that platform services expect (the window's event loop).
using PostFn = std::function<void(std::function<void()>)>;

// A value of a service's "values" that is a channel reference stands for the text of that channel
// (a description the core fetched, stored without crossing the page): each is replaced by its
// text, taken from channels. Returns the refusal when one is no longer kept.
std::optional<std::string> take_channel_values(Channels& channels, Json& args);
// The same for the arguments of a core command: a top-level argument that is exactly a channel
// reference is bound as the text it names (resolve_spec_text of a cached description).
std::optional<std::string> take_channel_args(Channels& channels, Json& args);

class Bridge {
 public:
  // Services run through on_services; without it they run on the bridge's own thread. A core
  // command called with "channel": true answers a large result with a reference to a channel of
  // the bridge's that carries it (channel_reference).
  Bridge(App& app, AllowList allow, const ServiceRegistry& services, PostFn on_services = {})
      : app_(app),
        allow_(std::move(allow)),
        services_(services),
        on_services_(std::move(on_services)) {}

  // Where the page reads what the calls left in channels.
  Channels& channels() const { return channels_; }

  // Returns at once: the message is read and run off the calling thread, in arrival order. reply is
  // called exactly once, later and from another thread.
  void handle(const std::string& window, std::string message, ReplyFn reply) const;

 private:
  void route(const std::string& window, std::string_view message, ReplyFn reply) const;
  void run_core(const std::string& window, const CommandInfo& info, Json args, ReplyFn reply) const;
  // Puts a text of at least Channels::kMinBytes in a channel, as one of call's, and returns its
  // address.
  ChannelFn channel_for(std::string_view type, Channels::Call call) const;

  App& app_;
  AllowList allow_;
  const ServiceRegistry& services_;
  PostFn on_services_;
  // Outlives the queues, whose last tasks may still write to it.
  mutable Channels channels_;
  // The queues do not change what the bridge answers; they only order its work. The intake posts to
  // files_, so it is declared after it and drained first.
  mutable SerialQueue files_;
  mutable SerialQueue intake_;
};

}  // namespace corvane::desktop::bridge
