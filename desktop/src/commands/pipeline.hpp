#pragma once

// The run_pipeline command: runs a named pipeline of a collection document on disk.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/desktop/dispatcher.hpp"
#include "corvane/engine/engine.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::desktop::commands {

// Reads and parses a collection document; the errors are the texts the user sees ("cannot read
// PATH: ...", "invalid collection: ...").
schema::Result<schema::Collection, Failure> load_collection(const std::string& path);

struct PipelineRunSettings {
  engine::StepObserver on_step;
  engine::CancelToken cancel;
  std::shared_ptr<engine::StepBodies> bodies;  // a fresh store of the default bound when null
  std::string* cookie_jar = nullptr;           // as run_pipeline's
  engine::NetworkSettings network;
  bool bail = false;       // end the run after the first step with a failed assertion
  std::string auth_scope;  // the collection's path, under which its OAuth 2 tokens are kept
};

// Runs one pipeline of a collection already read, with one engine whose cookie store its steps
// share. A step whose request name two requests share is refused before anything is sent.
schema::Result<engine::PipelineRun, Failure> run_collection_pipeline(
    const schema::Collection& collection, const schema::Pipeline& pipeline,
    schema::TextMap env_variables, const PipelineRunSettings& settings);

// Reads the collection, finds the first pipeline of that name and runs it with one engine, whose
// cookie store its steps share. With cookie_jar, the store starts from that Netscape cookie file
// text and the text after the run is put back in it. Errors are the texts the user sees.
// A step whose request name two requests share is refused before anything is sent.
schema::Result<engine::PipelineRun, Failure> run_pipeline(
    const std::string& collection_path, const std::string& pipeline_name,
    schema::TextMap env_variables, engine::StepObserver on_step = {},
    const engine::CancelToken& cancel = {}, std::shared_ptr<engine::StepBodies> bodies = nullptr,
    std::string* cookie_jar = nullptr, engine::NetworkSettings network = {});

// Sent for each completed step while the run goes on; the reply stays the whole result.
inline constexpr std::string_view kPipelineStepEvent = "pipeline://step";

// {"callId","index","step":{"requestName","status","durationMs","httpVersion","bodyBytes",
// "bodyDropped","extracted"}}: the step's result without its body (bodies may be large; the events
// stay small).
Json pipeline_step_event(const std::optional<std::string>& call_id, std::size_t index,
                         const engine::StepOutcome& step, bool body_dropped);

// {"steps":[{"requestName","status","durationMs","httpVersion","body","bodyBytes","bodyDropped",
// "extracted"}...],"variables":{...}}; "body" is null when it is not carried or the run no longer
// keeps it. "cookieJar" follows when a jar is given.
std::string pipeline_run_json(const engine::PipelineRun& run, bool with_bodies = true,
                              const std::string* cookie_jar = nullptr);

// keepBodies (with a callId) keeps the bodies in the core for pipeline_step_body instead of
// sending them with the reply; keptBodyBytes bounds what a run keeps.
CommandReply run_pipeline_command(const Json& args, const CallContext& call = {});

// {"bytes","body"} of a step of a run kept for the calling page, a large body as a channel
// reference when called with channel true; not_found once the run no longer keeps it.
CommandReply pipeline_step_body_command(const Json& args, const CallContext& call = {});

// The page went away: the bodies its runs kept go with it.
void forget_pipeline_bodies(const std::string& caller);

}  // namespace corvane::desktop::commands
