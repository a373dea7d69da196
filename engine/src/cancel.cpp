/*
 * Lets one thread stop work that another is waiting on. A token and its watches share one
 * CancelState: cancel() sets the flag and runs the registered wakes, and watch() keeps a wake
 * registered until its Watch is dropped.
 */
#include "corvane/engine/cancel.hpp"

#include <map>
#include <mutex>

namespace corvane::engine {

struct CancelState {
  std::mutex mutex;
  bool cancelled = false;
  unsigned long next_id = 1;
  std::map<unsigned long, std::function<void()>> watchers;
};

CancelToken::CancelToken() : state_(std::make_shared<CancelState>()) {}

// A wake must not call back into this token or drop one of its watches: the mutex is already held
// here and is not recursive.
void CancelToken::cancel() const {
  // Wakes run under the lock, so a watch cannot be dropped (and what it wakes freed) meanwhile.
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled) return;
  state_->cancelled = true;
  for (auto& [id, wake] : state_->watchers) wake();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

CancelToken::Watch CancelToken::watch(std::function<void()> wake) const {
  std::lock_guard lock(state_->mutex);
  // Too late to register, so the wake runs at once and the empty Watch has nothing to release.
  if (state_->cancelled) {
    wake();
    return {};
  }
  unsigned long id = state_->next_id++;
  state_->watchers.emplace(id, std::move(wake));
  return Watch(state_, id);
}

CancelToken::Watch::Watch(std::shared_ptr<CancelState> state, unsigned long id)
    : state_(std::move(state)), id_(id) {}

CancelToken::Watch::~Watch() { release(); }

CancelToken::Watch::Watch(Watch&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {}

CancelToken::Watch& CancelToken::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    // Without this the old wake would stay in the map.
    release();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

void CancelToken::Watch::release() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->watchers.erase(id_);
  state_.reset();
}

}  // namespace corvane::engine
