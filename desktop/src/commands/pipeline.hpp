#pragma once

// The run_pipeline command: runs a named pipeline of a collection document on disk.

#include <string>

#include "corvane/desktop/dispatcher.hpp"
#include "corvane/engine/engine.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::desktop::commands {

// Reads the collection, finds the first pipeline of that name and runs it with one engine.
// Errors are the texts the user sees.
schema::Result<engine::PipelineRun, Failure> run_pipeline(const std::string& collection_path,
                                                          const std::string& pipeline_name,
                                                          schema::TextMap env_variables);

// {"steps":[{"requestName","status","durationMs","body","extracted"}...],"variables":{...}}
std::string pipeline_run_json(const engine::PipelineRun& run);

CommandReply run_pipeline_command(const Json& args);

}  // namespace corvane::desktop::commands
