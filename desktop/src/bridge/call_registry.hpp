#pragma once

// The asynchronous calls in flight that their page named with a callId, so that the page can cancel
// them (cancel_call) and so that a page that goes away leaves none of its calls running.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "corvane/desktop/command.hpp"
#include "corvane/engine/cancel.hpp"

namespace corvane::desktop {

class CallRegistry {
 public:
  // Holds one call's entry while the call runs; dropping it removes the entry.
  class Lease {
   public:
    Lease(CallRegistry& registry, std::uint64_t serial, engine::CancelToken token)
        : registry_(&registry), serial_(serial), token_(std::move(token)) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    const engine::CancelToken& token() const { return token_; }

   private:
    CallRegistry* registry_;
    std::uint64_t serial_;
    engine::CancelToken token_;
  };

  // Registers a call of caller (a window) named call_id, with a fresh token.
  Lease start(const std::string& caller, const std::string& call_id);
  // Cancels the caller's running calls of that id; false when none runs (finished or unknown).
  bool cancel(const std::string& caller, const std::string& call_id);
  // Cancels every running call of the caller; returns how many.
  std::size_t cancel_caller(const std::string& caller);
  std::size_t cancel_all();
  std::size_t running() const;

 private:
  struct Entry {
    std::string caller;
    std::string call_id;
    engine::CancelToken token;
  };
  template <class Match>
  std::size_t cancel_where(Match match);

  mutable std::mutex mutex_;
  std::uint64_t next_serial_ = 1;
  std::map<std::uint64_t, Entry> entries_;
};

// cancel_call {"callId"}: ends the caller's async call of that id. An unknown or finished id is no
// error; the reply is null either way.
CommandReply cancel_call_command(const Json& args, const CallContext& call);

}  // namespace corvane::desktop
