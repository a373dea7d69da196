#pragma once

// The run_pipeline command: runs a named pipeline of a collection document on disk.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "corvane/desktop/command.hpp"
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
  EventSink events;        // where the steps' events go (a device code); nowhere when unset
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
    std::string* cookie_jar = nullptr, engine::NetworkSettings network = {}, EventSink events = {});

// Sent as steps complete while the run goes on; the reply stays the whole result. Steps go out in
// batches: a run of thousands of quick steps would otherwise hand the page one message per step.
inline constexpr std::string_view kPipelineStepsEvent = "pipeline://steps";

// {"requestName","status","durationMs","httpVersion","bodyBytes","bodyDropped","extracted"}: a
// step's result without its body (bodies may be large; the events stay small).
Json pipeline_step_json(const engine::StepOutcome& step, bool body_dropped);

// Gathers the steps of one run into events {"callId","first","steps":[...]}: a step goes out at
// once when no event went out for `interval`, otherwise with the next batch, which leaves when the
// interval has passed, when it holds `max_batch` steps, or at finish(). Steps are announced in
// order, each once.
class StepAnnouncer {
 public:
  using Emit = std::function<void(const Json& payload)>;
  StepAnnouncer(std::optional<std::string> call_id, Emit emit,
                std::chrono::milliseconds interval = std::chrono::milliseconds(100),
                std::size_t max_batch = 1000);
  ~StepAnnouncer();
  StepAnnouncer(const StepAnnouncer&) = delete;
  StepAnnouncer& operator=(const StepAnnouncer&) = delete;

  void add(std::size_t index, Json step);
  // Sends what is left; nothing is sent after it.
  void finish();

 private:
  void send_locked();
  void wait_and_send();

  std::optional<std::string> call_id_;
  Emit emit_;
  std::chrono::milliseconds interval_;
  std::size_t max_batch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t first_ = 0;
  Json pending_ = Json::array();
  std::chrono::steady_clock::time_point last_sent_{};
  bool sent_any_ = false;
  bool finished_ = false;
  std::thread timer_;
};

// {"steps":[{"requestName","status","durationMs","httpVersion","body","bodyBytes","bodyDropped",
// "extracted"}...],"variables":{...}}; "body" is null when it is not carried or the run no longer
// keeps it. Without with_steps "steps" is empty, "stepCount" says how many there were and
// "keptFrom" the first step whose body the run still keeps (stepCount when none).
// "cookieJar" follows when a jar is given.
std::string pipeline_run_json(const engine::PipelineRun& run, bool with_bodies = true,
                              const std::string* cookie_jar = nullptr, bool with_steps = true);

// announcedSteps (with keepBodies) leaves the steps out of the reply: the events carried them.
// keepBodies (with a callId) keeps the bodies in the core for pipeline_step_body instead of
// sending them with the reply; keptBodyBytes bounds what a run keeps.
CommandReply run_pipeline_command(const Json& args, const CallContext& call = {});

// {"bytes","body"} of a step of a run kept for the calling page, a large body as a channel
// reference when called with channel true; not_found once the run no longer keeps it.
CommandReply pipeline_step_body_command(const Json& args, const CallContext& call = {});

// The page went away: the bodies its runs kept go with it.
void forget_pipeline_bodies(const std::string& caller);

}  // namespace corvane::desktop::commands
