#pragma once

// The optional "network" argument of send_request, run_pipeline and resolve_spec.

#include "corvane/desktop/args.hpp"
#include "corvane/engine/network.hpp"

namespace corvane::desktop::commands {

// Absent or null: the default settings. Unknown keys are refused, so a misspelt option is not
// silently ignored.
schema::Result<engine::NetworkSettings> decode_network(const Args& args);

}  // namespace corvane::desktop::commands
