#pragma once

// A cancel handle that one call shares with whoever may stop it: the desktop's call registry, a
// pipeline between its steps, and the transfer in flight, which it wakes at once.

#include <functional>
#include <memory>

namespace corvane::engine {

struct CancelState;

class CancelToken {
 public:
  // A fresh token that nothing has cancelled. Copies share the same state.
  CancelToken();

  // From any thread, any number of times; every watcher is woken once.
  void cancel() const;
  bool cancelled() const;

  // While the watch lives, cancel() calls wake (at once, on the cancelling thread; or right here
  // when the token is cancelled already). Dropping the watch waits for a wake that is running, so
  // what wake touches may be freed after it.
  class Watch {
   public:
    Watch() = default;
    ~Watch();
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    friend class CancelToken;
    Watch(std::shared_ptr<CancelState> state, unsigned long id);
    void release();
    std::shared_ptr<CancelState> state_;
    unsigned long id_ = 0;
  };
  [[nodiscard]] Watch watch(std::function<void()> wake) const;

 private:
  std::shared_ptr<CancelState> state_;
};

}  // namespace corvane::engine
