/*
 * Runs a collection's pipeline, reports its steps while it goes on and hands out the bodies it
 * kept. run_pipeline_command decodes the arguments; run_pipeline loads the collection and picks
 * the pipeline; run_collection_pipeline sets up an engine and runs it. Finished steps come back
 * through an observer to a StepAnnouncer, which sends them in batches from the observer's thread
 * or from its own timer thread. The bodies sit in an object shared by the run and the process-wide
 * KeptRuns, where pipeline_step_body_command finds them later. The announcer must be finished
 * before the reply is returned.
 */
#include "commands/pipeline.hpp"

#include <cmath>
#include <deque>
#include <mutex>
#include <set>

#include "commands/assertion_results.hpp"
#include "commands/network.hpp"
#include "commands/oauth.hpp"
#include "corvane/desktop/args.hpp"
#include "corvane/desktop/json_writer.hpp"
#include "corvane/schema/files.hpp"

namespace corvane::desktop::commands {

using schema::err;

namespace {

// Numbers ending in 11, 12 or 13 keep "th" and the others go by their last digit: 3 gives "3rd",
// 11 gives "11th", 21 gives "21st" and 112 gives "112th".
std::string ordinal(std::size_t n) {
  const char* suffix = "th";
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// The refusal of a step whose request name the collection gives to more than one request: which
// one was meant cannot be told, and sending either could change the wrong thing on a server. Steps
// are looked at in order up to the first that names no request, which the engine refuses itself.
std::optional<Failure> ambiguous_step(const schema::Collection& collection,
                                      const schema::Pipeline& pipeline) {
  // The keys are views into the collection's names, so the map must not outlive it. Positions
  // count from 1, ready for the message.
  std::map<std::string_view, std::vector<std::size_t>> positions;
  for (std::size_t i = 0; i < collection.requests.size(); ++i)
    positions[collection.requests[i].name].push_back(i + 1);
  for (std::size_t s = 0; s < pipeline.steps.size(); ++s) {
    auto found = positions.find(pipeline.steps[s].request);
    if (found == positions.end()) return std::nullopt;
    const auto& at = found->second;
    if (at.size() < 2) continue;
    // With requests a, b, a and a first step that runs a, the message names the 1st and 3rd
    // requests. A third request of that name is not mentioned.
    return Failure::of(ErrorKind::InvalidRequest,
                       "step " + std::to_string(s + 1) + " runs request '" +
                           std::string(found->first) + "', but the " + ordinal(at[0]) + " and " +
                           ordinal(at[1]) +
                           " requests of the collection both have that name: rename one of them");
  }
  return std::nullopt;
}

// The bodies of the last few runs a page started with keepBodies, for pipeline_step_body. Each
// run's own bound limits its bodies; keeping only a few runs bounds the whole.
class KeptRuns {
 public:
  static constexpr std::size_t kRuns = 4;

  void add(const std::string& caller, const std::string& call_id,
           std::shared_ptr<engine::StepBodies> bodies) {
    std::lock_guard lock(mutex_);
    // A call id used again by the same caller replaces its earlier run, so find has one match at
    // most. The new run goes to the back, and a fifth run pushes out the oldest, whichever caller
    // that belongs to.
    std::erase_if(runs_, [&](const Run& r) { return r.caller == caller && r.call_id == call_id; });
    runs_.push_back({caller, call_id, std::move(bodies)});
    while (runs_.size() > kRuns) runs_.pop_front();
  }
  // The shared pointer keeps the bodies alive for the reader after the lock is released, even if
  // the run is dropped from the list meanwhile.
  std::shared_ptr<engine::StepBodies> find(const std::string& caller,
                                           const std::string& call_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : runs_) {
      if (r.caller == caller && r.call_id == call_id) return r.bodies;
    }
    return nullptr;
  }
  void forget(const std::string& caller) {
    std::lock_guard lock(mutex_);
    std::erase_if(runs_, [&](const Run& r) { return r.caller == caller; });
  }

 private:
  struct Run {
    std::string caller;
    std::string call_id;
    std::shared_ptr<engine::StepBodies> bodies;
  };
  mutable std::mutex mutex_;
  std::deque<Run> runs_;
};

KeptRuns& kept_runs() {
  static KeptRuns runs;
  return runs;
}

}  // namespace

// Drops the list's share of the caller's bodies. A run still going on holds its own share and is
// not disturbed.
void forget_pipeline_bodies(const std::string& caller) { kept_runs().forget(caller); }

schema::Result<schema::Collection, Failure> load_collection(const std::string& path) {
  auto text = schema::fs::read_text_file(path);
  // A read failure keeps its kind and gains the path in its text, whereas text that does not
  // decode is reported as a parse failure.
  if (!text) return err(std::move(text.error()).prefixed("cannot read " + path + ": "));
  auto collection = schema::from_yaml(*text);
  if (!collection)
    return err(Failure::of(ErrorKind::Parse, "invalid collection: " + collection.error()));
  return std::move(collection).value();
}

schema::Result<engine::PipelineRun, Failure> run_collection_pipeline(
    const schema::Collection& collection, const schema::Pipeline& pipeline,
    schema::TextMap env_variables, const PipelineRunSettings& settings) {
  // Must come before the map is filled: insert_or_assign lets a later request replace an earlier
  // one of the same name, and the ambiguity could no longer be seen.
  if (auto refused = ambiguous_step(collection, pipeline)) return err(std::move(*refused));
  engine::RequestsByName requests;
  for (const auto& r : collection.requests) requests.insert_or_assign(r.name, r);
  const schema::Environment env{"selected", std::move(env_variables)};
  engine::Engine engine;
  engine.set_cancel(settings.cancel);
  engine.set_network(settings.network);
  engine.set_auth_providers(collection.authProviders);
  // A run's tokens are those of the collection it reads, as for the window's sends.
  engine.set_oauth(oauth_session(settings.auth_scope, settings.events));
  engine.set_bail(settings.bail);
  // The caller's jar is read before the run and written back only after it succeeded, so a failed
  // run leaves that text unchanged. A null jar starts from an empty text and gets nothing back.
  auto* cookie_jar = settings.cookie_jar;
  auto cookies = engine.use_cookies(cookie_jar != nullptr ? *cookie_jar : std::string_view());
  if (!cookies) return err(Failure::of(cookies.error().error_kind(), cookies.error().text()));
  auto run = engine.run_pipeline(pipeline, requests, env, settings.on_step, settings.bodies);
  if (!run) return err(Failure::of(run.error().error_kind(), run.error().text()));
  if (cookie_jar != nullptr) *cookie_jar = engine.cookies();
  return std::move(run).value();
}

schema::Result<engine::PipelineRun, Failure> run_pipeline(
    const std::string& collection_path, const std::string& pipeline_name,
    schema::TextMap env_variables, engine::StepObserver on_step, const engine::CancelToken& cancel,
    std::shared_ptr<engine::StepBodies> bodies, std::string* cookie_jar,
    engine::NetworkSettings network, EventSink events) {
  auto collection = load_collection(collection_path);
  if (!collection) return err(std::move(collection.error()));
  const schema::Pipeline* pipeline = nullptr;
  // The first pipeline of that name wins. The pointer refers into collection, which therefore has
  // to stay in place until the run below has returned.
  for (const auto& p : collection->pipelines) {
    if (p.name == pipeline_name) {
      pipeline = &p;
      break;
    }
  }
  if (pipeline == nullptr)
    return err(Failure::of(ErrorKind::NotFound, "pipeline '" + pipeline_name + "' not found"));
  PipelineRunSettings settings;
  settings.on_step = std::move(on_step);
  settings.cancel = cancel;
  settings.bodies = std::move(bodies);
  settings.cookie_jar = cookie_jar;
  settings.network = std::move(network);
  settings.auth_scope = collection_path;
  settings.events = std::move(events);
  return run_collection_pipeline(*collection, *pipeline, std::move(env_variables), settings);
}

// with_bodies decides whether kept bodies are written into the steps. Without with_steps the array
// stays but is empty, and stepCount and keptFrom are added in its place. A null cookie_jar leaves
// that key out.
std::string pipeline_run_json(const engine::PipelineRun& run, bool with_bodies,
                              const std::string* cookie_jar, bool with_steps) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("steps").begin_array();
  for (std::size_t i = 0; with_steps && i < run.steps.size(); ++i) {
    const auto& step = run.steps[i];
    // Null when the run kept no bodies or this one was dropped. In the output a null body with
    // bodyDropped false is one that can still be asked for; with bodyDropped true it is gone.
    auto body = run.bodies ? run.bodies->find(i) : nullptr;
    w.begin_object()
        .key("requestName")
        .string(step.request_name)
        .key("status")
        .number(step.response.status)
        .key("durationMs")
        .number(step.response.duration_ms)
        .key("httpVersion")
        .string(step.response.http_version)
        .key("body");
    if (with_bodies && body)
      w.string(*body);
    else
      w.null();
    w.key("bodyBytes")
        .number(step.body_bytes)
        .key("bodyDropped")
        .boolean(body == nullptr)
        .member("extracted", step.extracted);
    if (!step.assertions.empty()) {
      w.key("assertions");
      write_assertion_results(w, step.assertions);
    }
    w.end_object();
  }
  w.end_array();
  if (!with_steps) {
    // The events told whether each body was kept when its step ended; older ones went since.
    auto first_kept = run.bodies ? run.bodies->first_kept() : std::nullopt;
    w.key("stepCount").number(run.steps.size());
    // Step indexes below keptFrom have lost their bodies. For 10 steps whose first kept body is
    // index 6 this writes 6; when none is kept it writes 10, the step count.
    w.key("keptFrom").number(first_kept.value_or(run.steps.size()));
  }
  w.member("variables", run.variables);
  if (cookie_jar != nullptr) w.key("cookieJar").string(*cookie_jar);
  w.end_object();
  return out;
}

// Gives a step the same fields as pipeline_run_json does, apart from the body. A page may take its
// steps from either, so a field added to one belongs in the other too.
Json pipeline_step_json(const engine::StepOutcome& step, bool body_dropped) {
  std::vector<schema::JsonMember> extracted;
  extracted.reserve(step.extracted.size());
  for (const auto& [name, value] : step.extracted) extracted.push_back({name, Json(value)});
  Json step_json = Json::object(
      {{"requestName", Json(step.request_name)},
       {"status", Json(static_cast<unsigned>(step.response.status))},
       {"durationMs", Json(static_cast<unsigned long long>(step.response.duration_ms))},
       {"httpVersion", Json(step.response.http_version)},
       {"bodyBytes", Json(static_cast<unsigned long long>(step.body_bytes))},
       {"bodyDropped", Json(body_dropped)},
       {"extracted", Json::object(std::move(extracted))}});
  if (!step.assertions.empty())
    step_json.set("assertions", assertion_results_json(step.assertions));
  return step_json;
}

// last_sent_ starts one interval in the past, so the first step goes out at once. The timer thread
// enters wait_and_send as soon as it is created, so timer_ must be initialised after the members
// that function uses. A max_batch of 0 is raised to 1, which sends each step by itself.
StepAnnouncer::StepAnnouncer(std::optional<std::string> call_id, Emit emit,
                             std::chrono::milliseconds interval, std::size_t max_batch)
    : call_id_(std::move(call_id)),
      emit_(std::move(emit)),
      interval_(interval),
      max_batch_(max_batch < 1 ? 1 : max_batch),
      last_sent_(std::chrono::steady_clock::now() - interval),
      timer_([this] { wait_and_send(); }) {}

// Covers exits that did not call finish: destroying a thread that is still joinable would end the
// program.
StepAnnouncer::~StepAnnouncer() { finish(); }

void StepAnnouncer::add(std::size_t index, Json step) {
  std::lock_guard lock(mutex_);
  // Steps that arrive after finish are dropped, since no event may follow the reply.
  if (finished_) return;
  auto& pending = pending_.as_array();
  // A batch carries just the index of its first step, so steps must be added in order and without
  // gaps for the receiver to number the rest.
  if (pending.empty()) first_ = index;
  pending.push_back(std::move(step));
  // With an interval of 100 ms and a batch sent at 0, a step at 30 waits, one at 60 joins it and
  // the timer sends both at 100. A step at 250 then leaves at once. A full batch does not wait for
  // the interval.
  if (pending.size() >= max_batch_ || std::chrono::steady_clock::now() - last_sent_ >= interval_) {
    send_locked();
  } else if (pending.size() == 1) {
    // Only the first pending step has to wake the timer; later ones join a batch whose deadline is
    // already being waited for.
    changed_.notify_all();
  }
}

void StepAnnouncer::finish() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    // The rest is sent and the flag set under one lock, so no step can slip in between and be
    // lost.
    if (!pending_.as_array().empty()) send_locked();
    finished_ = true;
  }
  changed_.notify_all();
  // Joined after the lock is released, because the timer thread needs the mutex to see finished_
  // and would otherwise never end.
  if (timer_.joinable()) timer_.join();
}

// Sent under the lock, so that batches leave in order whichever thread sends them.
void StepAnnouncer::send_locked() {
  // The caller holds mutex_, and emit_ runs under it, so emit_ must not call add or finish on this
  // announcer.
  Json payload = Json::object({{"callId", call_id_ ? Json(*call_id_) : Json()},
                               {"first", Json(static_cast<unsigned long long>(first_))},
                               {"steps", std::move(pending_)}});
  // The steps were moved out above; pending_ has to be an array again before the next as_array.
  pending_ = Json::array();
  last_sent_ = std::chrono::steady_clock::now();
  emit_(payload);
}

// Sends a batch that waited out the interval while no further step came to push it out.
void StepAnnouncer::wait_and_send() {
  std::unique_lock lock(mutex_);
  while (true) {
    // Sleeps without a deadline while nothing is pending, so an idle run causes no wake-ups.
    changed_.wait(lock, [&] { return finished_ || !pending_.as_array().empty(); });
    if (finished_) return;
    const auto due = last_sent_ + interval_;
    if (std::chrono::steady_clock::now() >= due) {
      send_locked();
      continue;
    }
    // Further steps do not end this wait. If add sends the batch in the meantime, last_sent_ has
    // moved on, and the loop starts again with an empty batch or a later deadline.
    changed_.wait_until(lock, due, [&] { return finished_; });
  }
}

CommandReply run_pipeline_command(const Json& args, const CallContext& call) {
  Args a("run_pipeline", args);
  auto path = a.string("collectionPath");
  if (!path) return CommandReply::invalid_args(path.error());
  auto name = a.string("pipelineName");
  if (!name) return CommandReply::invalid_args(name.error());
  auto variables = a.text_map("envVariables");
  if (!variables) return CommandReply::invalid_args(variables.error());
  // Names the call in its step events; it is optional, so older callers are answered as before.
  auto call_id = a.optional_string("callId");
  if (!call_id) return CommandReply::invalid_args(call_id.error());
  auto network = decode_network(a);
  if (!network) return CommandReply::invalid_args(network.error());
  auto jar_arg = a.optional_string("cookieJar");
  if (!jar_arg) return CommandReply::invalid_args(jar_arg.error());
  std::optional<std::string> jar = std::move(*jar_arg);
  auto keep = a.optional_bool("keepBodies");
  if (!keep) return CommandReply::invalid_args(keep.error());
  auto bound = a.optional_count("keptBodyBytes", engine::StepBodies::kDefaultMaxBytes);
  if (!bound) return CommandReply::invalid_args(bound.error());
  auto announced = a.optional_bool("announcedSteps");
  if (!announced) return CommandReply::invalid_args(announced.error());
  // Made even without keepBodies, because the observer asks it about each step and the reply then
  // takes its bodies from it.
  auto bodies = std::make_shared<engine::StepBodies>(*bound);
  // Kept bodies are read by step while the run goes on and after it ended, even a failed one.
  const bool channel_columns = keep->value_or(false) && call_id->has_value();
  if (channel_columns) kept_runs().add(call.caller, **call_id, bodies);
  // Holds call by reference, which is sound because finish, or the destructor on an early exit,
  // stops the timer thread before this function returns.
  StepAnnouncer announcer(*call_id, [&call](const Json& payload) {
    call.emit(std::string(kPipelineStepsEvent), payload);
  });
  auto run = run_pipeline(
      *path, *name, std::move(*variables),
      [&announcer, bodies](std::size_t index, const engine::StepOutcome& step) {
        announcer.add(index, pipeline_step_json(step, !bodies->kept(index)));
      },
      call.cancel, bodies, jar ? &*jar : nullptr, std::move(*network), call.events);
  // Every step is announced before the reply, which the page reads after the events.
  announcer.finish();
  if (!run) return CommandReply::error(std::move(run.error()));
  // A page that took every step from the events need not parse them all again in one piece.
  const bool with_steps = !(announced->value_or(false) && channel_columns);
  return CommandReply::ok(
      pipeline_run_json(*run, !channel_columns, jar ? &*jar : nullptr, with_steps));
}

CommandReply pipeline_step_body_command(const Json& args, const CallContext& call) {
  Args a("pipeline_step_body", args);
  auto call_id = a.string("callId");
  if (!call_id) return CommandReply::invalid_args(call_id.error());
  auto index = a.any("index");
  if (!index) return CommandReply::invalid_args(index.error());
  const double at = (*index)->to_double();
  // Accepts 2 and 2.0 but refuses 1.5, -1 and NaN, which is unequal to itself. The bound is 2 to
  // the power 53; below it a double holds whole numbers exactly, so the casts lose nothing.
  if (!(*index)->is_number() || std::floor(at) != at || at < 0 || at >= 9007199254740992.0) {
    return CommandReply::invalid_args(a.invalid("index", "expected a step index from 0"));
  }
  auto run = kept_runs().find(call.caller, *call_id);
  // The caller is part of the lookup, so a page reaches its own runs only. An unknown run, a run
  // pushed out and a dropped body all end in the same NotFound, which counts steps from 1: index 2
  // is reported as step 3.
  auto body = run ? run->find(static_cast<std::size_t>(at)) : nullptr;
  if (!body) {
    return CommandReply::error(ErrorKind::NotFound,
                               "the body of step " +
                                   std::to_string(static_cast<std::uint64_t>(at) + 1) +
                                   " is no longer kept");
  }
  std::string out;
  JsonWriter w(out);
  // The writer stops right after the "body" key, so exactly one value must follow, either the
  // channel below or the plain string.
  w.begin_object().key("bytes").number(body->size()).key("body");
  if (call.to_channel) {
    // The run keeps its copy: the page may open the step again.
    std::string copy = *body;
    if (auto url = call.to_channel(copy)) {
      w.channel(*url, body->size()).end_object();
      return CommandReply::ok(std::move(out));
    }
  }
  // Reached without a channel, or when it returned no URL. The text comes from the kept body, not
  // from the copy that was handed to the channel.
  w.string(*body).end_object();
  return CommandReply::ok(std::move(out));
}

}  // namespace corvane::desktop::commands
