/*
 * Tracks running calls so that they can be cancelled by window and id. start adds an entry and
 * returns a lease, whose destruction removes it; the cancel methods pick entries under the mutex
 * and signal their tokens after releasing it. The registry must outlive its leases, since each one
 * reaches back into it.
 */
#include "bridge/call_registry.hpp"

#include <vector>

#include "corvane/desktop/args.hpp"

namespace corvane::desktop {

CallRegistry::Lease::~Lease() {
  std::lock_guard lock(registry_->mutex_);
  registry_->entries_.erase(serial_);
}

CallRegistry::Lease CallRegistry::start(const std::string& caller, const std::string& call_id) {
  std::lock_guard lock(mutex_);
  // The serial is the key, not the id, so two running calls with the same caller and id keep
  // separate entries, and ending one leaves the other registered.
  std::uint64_t serial = next_serial_++;
  engine::CancelToken token;
  entries_.emplace(serial, Entry{caller, call_id, token});
  return Lease(*this, serial, std::move(token));
}

template <class Match>
std::size_t CallRegistry::cancel_where(Match match) {
  // Copies keep the tokens usable even if their entries are erased before the loop below reaches
  // them.
  std::vector<engine::CancelToken> matched;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [serial, entry] : entries_) {
      if (match(entry)) matched.push_back(entry.token);
    }
  }
  // Outside the lock: a cancel wakes a transfer, which may end its call and drop its lease.
  for (const auto& token : matched) token.cancel();
  return matched.size();
}

bool CallRegistry::cancel(const std::string& caller, const std::string& call_id) {
  return cancel_where([&](const Entry& e) { return e.caller == caller && e.call_id == call_id; }) >
         0;
}

std::size_t CallRegistry::cancel_caller(const std::string& caller) {
  return cancel_where([&](const Entry& e) { return e.caller == caller; });
}

std::size_t CallRegistry::cancel_all() {
  return cancel_where([](const Entry&) { return true; });
}

std::size_t CallRegistry::running() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// {"callId"}: an unknown or finished id is no error; the reply is null either way.
CommandReply cancel_call_command(const Json& args, const CallContext& call) {
  Args a("cancel_call", args);
  auto id = a.string("callId");
  if (!id) return CommandReply::invalid_args(id.error());
  // Without a registry there is nothing to cancel, and the reply stays the same.
  if (call.calls != nullptr) call.calls->cancel(call.caller, *id);
  return CommandReply::ok(std::string("null"));
}

}  // namespace corvane::desktop
