/*
 * Runs tasks on detached threads and lifts the soft limit on open files to the hard one.
 */
#include "corvane/desktop/runtime.hpp"

#include <sys/resource.h>

#include <thread>

namespace corvane::desktop {

// Nothing can join the thread, so the task must own whatever it uses.
void spawn(std::function<void()> task) { std::thread(std::move(task)).detach(); }

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace corvane::desktop
