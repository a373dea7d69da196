#pragma once

// The run_pipeline command: runs a named pipeline of a collection document on disk.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/desktop/dispatcher.hpp"
#include "corvane/engine/engine.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::desktop::commands {

// Reads the collection, finds the first pipeline of that name and runs it with one engine.
// Errors are the texts the user sees.
schema::Result<engine::PipelineRun, Failure> run_pipeline(const std::string& collection_path,
                                                          const std::string& pipeline_name,
                                                          schema::TextMap env_variables,
                                                          engine::StepObserver on_step = {},
                                                          const engine::CancelToken& cancel = {},
                                                          engine::NetworkSettings network = {});

// Sent for each completed step while the run goes on; the reply stays the whole result.
inline constexpr std::string_view kPipelineStepEvent = "pipeline://step";

// {"callId","index","step":{"requestName","status","durationMs","httpVersion","extracted"}}: the
// step's result without its body, which only the reply carries (bodies may be large; the events
// stay small).
Json pipeline_step_event(const std::optional<std::string>& call_id, std::size_t index,
                         const engine::StepOutcome& step);

// {"steps":[{"requestName","status","durationMs","httpVersion","body","extracted"}...],
//  "variables":{...}}
std::string pipeline_run_json(const engine::PipelineRun& run);

CommandReply run_pipeline_command(const Json& args, const CallContext& call = {});

}  // namespace corvane::desktop::commands
