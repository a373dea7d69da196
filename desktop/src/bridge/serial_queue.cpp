/*
 * Runs posted tasks one at a time on a single worker; destruction lets the worker finish what is
 * queued before joining it.
 */
#include "bridge/serial_queue.hpp"

namespace corvane::desktop::bridge {

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void SerialQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (!worker_.joinable()) worker_ = WorkerThread([this] { loop(); });
    if (worker_.joinable()) tasks_.push_back(std::move(task));
  }
  if (task) {
    // The system gave no thread: run it here rather than never answer.
    task();
    return;
  }
  ready_.notify_one();
}

void SerialQueue::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // An empty queue here means stopping_ woke the wait; tasks still queued run first.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without the lock, so a task may itself post.
    task();
  }
}

}  // namespace corvane::desktop::bridge
