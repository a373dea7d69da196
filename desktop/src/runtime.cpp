#include "corvane/desktop/runtime.hpp"

#include <thread>

namespace corvane::desktop {

void spawn(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace corvane::desktop
