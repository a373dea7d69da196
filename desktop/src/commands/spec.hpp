#pragma once

// The API-description commands: fetch, read and resolve a description by location, or resolve a
// document the interface already holds.

#include "corvane/desktop/dispatcher.hpp"

namespace corvane::desktop::commands {

CommandReply resolve_spec_command(const Json& args, const CallContext& call = {});
CommandReply resolve_spec_document_command(const Json& args, const CallContext& call = {});

}  // namespace corvane::desktop::commands
