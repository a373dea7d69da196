#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "corvane/desktop/runtime.hpp"

namespace corvane::desktop::bridge {

// One worker thread that runs tasks in the order they were posted, so that calls from the page keep
// their order without blocking the event loop. Started on first use.
class SerialQueue {
 public:
  SerialQueue() = default;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  ~SerialQueue();

  void post(std::function<void()> task);

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  WorkerThread worker_;
};

}  // namespace corvane::desktop::bridge
