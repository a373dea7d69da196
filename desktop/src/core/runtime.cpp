/*
 * Runs functions on pthreads with a set stack size, either detached or owned by a WorkerThread
 * that joins them, and raises the process's limit on open files. Both kinds go through start,
 * which passes the function to the new thread on the heap.
 */
#include "corvane/desktop/runtime.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <memory>
#include <utility>

namespace corvane::desktop {

namespace {

static_assert(sizeof(pthread_t) <= sizeof(unsigned long));

void* run_task(void* raw) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(raw));
  (*task)();
  return nullptr;
}

bool start(std::function<void()> task, bool detached, pthread_t& thread) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* owned = new std::function<void()>(std::move(task));
  int rc = pthread_create(&thread, &attr, run_task, owned);
  pthread_attr_destroy(&attr);
  // A started thread frees the function itself in run_task; without a thread that falls to this
  // side.
  if (rc != 0) delete owned;
  return rc == 0;
}

}  // namespace

bool spawn(std::function<void()> task) {
  pthread_t thread;
  return start(std::move(task), true, thread);
}

WorkerThread::WorkerThread(std::function<void()> task) {
  pthread_t thread;
  started_ = start(std::move(task), false, thread);
  // The handle is kept only on success, since pthread_create leaves it undefined on failure.
  if (started_) handle_ = static_cast<unsigned long>(thread);
}

WorkerThread::WorkerThread(WorkerThread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), started_(std::exchange(other.started_, false)) {}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    // Blocks until the thread held so far has finished; overwriting its handle would leave it
    // unjoined.
    join();
    handle_ = std::exchange(other.handle_, 0);
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

WorkerThread::~WorkerThread() { join(); }

void WorkerThread::join() {
  if (!started_) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  started_ = false;
}

void raise_open_file_limit() {
  rlimit limit{};
  // Only the soft limit is raised, up to the hard one, which needs no privilege.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace corvane::desktop
