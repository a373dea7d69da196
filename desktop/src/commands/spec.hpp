#pragma once

// The API-description commands: fetch, read and resolve a description by location, or resolve a
// document the interface already holds.

#include "corvane/desktop/command.hpp"

namespace corvane::desktop::commands {

CommandReply resolve_spec_command(const Json& args, const CallContext& call = {});
CommandReply resolve_spec_document_command(const Json& args, const CallContext& call = {});
// A description given as its text (a cached copy): answers as resolve_spec does, without
// validators.
CommandReply resolve_spec_text_command(const Json& args, const CallContext& call = {});

}  // namespace corvane::desktop::commands
