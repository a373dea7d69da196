#pragma once

namespace corvane::desktop {

// Starts the program: services, the window `main` and its event loop. Returns the exit status
// once the window is closed; every start-up failure gives 101.
int run(int argc, char** argv);

}  // namespace corvane::desktop
