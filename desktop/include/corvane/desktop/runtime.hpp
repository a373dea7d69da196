#pragma once

#include <cstddef>
#include <functional>

namespace corvane::desktop {

// The stack of every thread that runs core work. The readers recurse once per nesting level (up to
// 10,000 levels, ~3 MiB); a new thread's default stack is 2 MiB where the stack limit is
// unlimited, so the default is not enough. Only the pages used are ever committed.
inline constexpr std::size_t kWorkerStackBytes = std::size_t{16} << 20;

// Runs a task off the calling thread. Tasks may block for ever (a send has no timeout), so each
// gets its own thread and nothing queues behind another; the handle is dropped. False, with the
// task not run, when the system refuses another thread.
bool spawn(std::function<void()> task);

// A thread with the workers' stack that is joined by its owner.
class WorkerThread {
 public:
  WorkerThread() = default;
  // Starts the task; joinable() tells whether the system gave the thread.
  explicit WorkerThread(std::function<void()> task);
  WorkerThread(WorkerThread&& other) noexcept;
  WorkerThread& operator=(WorkerThread&& other) noexcept;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread();  // joins

  bool joinable() const { return started_; }
  void join();

 private:
  unsigned long handle_ = 0;  // pthread_t
  bool started_ = false;
};

// Raises the soft limit of open files to the hard limit: every call in flight holds sockets and the
// usual soft limit (1024) is far below what the system allows. Called once at start.
void raise_open_file_limit();

}  // namespace corvane::desktop
