#pragma once

#include <functional>

namespace corvane::desktop {

// Runs a task off the calling thread. Tasks may block for ever (a send has no timeout), so each
// gets its own thread and nothing queues behind another; the handle is dropped.
void spawn(std::function<void()> task);

// Raises the soft limit of open files to the hard limit: every call in flight holds sockets and the
// usual soft limit (1024) is far below what the system allows. Called once at start.
void raise_open_file_limit();

}  // namespace corvane::desktop
