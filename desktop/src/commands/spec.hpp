#pragma once

// The API-description commands: fetch, read and resolve a description by location, or resolve a
// document the interface already holds.

#include <string>

#include "corvane/desktop/dispatcher.hpp"
#include "corvane/engine/error.hpp"
#include "corvane/engine/spec.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::desktop::commands {

struct ResolvedSpecWithDocument {
  engine::ResolvedSpec spec;
  Json document;
};

// {"spec": ..., "document": ...}, in that order.
std::string to_json_text(const ResolvedSpecWithDocument& value);

// fetch, then read, then resolve; the first failure is returned.
schema::Result<ResolvedSpecWithDocument, engine::EngineError> resolve_spec(
    const std::string& location);

CommandReply resolve_spec_command(const Json& args, const CallContext& call = {});
CommandReply resolve_spec_document_command(const Json& args, const CallContext& call = {});

}  // namespace corvane::desktop::commands
