#pragma once

#include <functional>

namespace corvane::desktop {

// Runs a task off the calling thread. Tasks may block for ever (a send has no timeout), so each
// gets its own thread and nothing queues behind another; the handle is dropped.
void spawn(std::function<void()> task);

}  // namespace corvane::desktop
