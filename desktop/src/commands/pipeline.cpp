#include "commands/pipeline.hpp"

#include "commands/network.hpp"
#include "corvane/desktop/args.hpp"
#include "corvane/desktop/json_writer.hpp"
#include "fs/files.hpp"

namespace corvane::desktop::commands {

using schema::err;

schema::Result<engine::PipelineRun, Failure> run_pipeline(const std::string& collection_path,
                                                          const std::string& pipeline_name,
                                                          schema::TextMap env_variables,
                                                          engine::StepObserver on_step,
                                                          const engine::CancelToken& cancel,
                                                          engine::NetworkSettings network) {
  auto text = fs::read_text_file(collection_path);
  if (!text) return err(std::move(text.error()).prefixed("cannot read " + collection_path + ": "));
  auto collection = schema::from_yaml(*text);
  if (!collection)
    return err(Failure::of(ErrorKind::Parse, "invalid collection: " + collection.error()));
  const schema::Pipeline* pipeline = nullptr;
  for (const auto& p : collection->pipelines) {
    if (p.name == pipeline_name) {
      pipeline = &p;
      break;
    }
  }
  if (pipeline == nullptr)
    return err(Failure::of(ErrorKind::NotFound, "pipeline '" + pipeline_name + "' not found"));
  engine::RequestsByName requests;
  for (const auto& r : collection->requests) requests.insert_or_assign(r.name, r);
  const schema::Environment env{"selected", std::move(env_variables)};
  engine::Engine engine;
  engine.set_cancel(cancel);
  engine.set_network(std::move(network));
  auto run = engine.run_pipeline(*pipeline, requests, env, on_step);
  if (!run) return err(Failure::of(run.error().error_kind(), run.error().text()));
  return std::move(run).value();
}

std::string pipeline_run_json(const engine::PipelineRun& run) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("steps").begin_array();
  for (const auto& step : run.steps) {
    w.begin_object()
        .key("requestName")
        .string(step.request_name)
        .key("status")
        .number(step.response.status)
        .key("durationMs")
        .number(step.response.duration_ms)
        .key("httpVersion")
        .string(step.response.http_version)
        .key("body")
        .string(step.response.body)
        .member("extracted", step.extracted)
        .end_object();
  }
  w.end_array().member("variables", run.variables).end_object();
  return out;
}

Json pipeline_step_event(const std::optional<std::string>& call_id, std::size_t index,
                         const engine::StepOutcome& step) {
  std::vector<schema::JsonMember> extracted;
  extracted.reserve(step.extracted.size());
  for (const auto& [name, value] : step.extracted) extracted.push_back({name, Json(value)});
  return Json::object({
      {"callId", call_id ? Json(*call_id) : Json()},
      {"index", Json(static_cast<unsigned long long>(index))},
      {"step", Json::object({{"requestName", Json(step.request_name)},
                             {"status", Json(static_cast<unsigned>(step.response.status))},
                             {"durationMs",
                              Json(static_cast<unsigned long long>(step.response.duration_ms))},
                             {"httpVersion", Json(step.response.http_version)},
                             {"extracted", Json::object(std::move(extracted))}})},
  });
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
  auto run = run_pipeline(
      *path, *name, std::move(*variables),
      [id = *call_id](std::size_t index, const engine::StepOutcome& step) {
        emit_event(std::string(kPipelineStepEvent), pipeline_step_event(id, index, step));
      },
      call.cancel, std::move(*network));
  if (!run) return CommandReply::error(std::move(run.error()));
  return CommandReply::ok(pipeline_run_json(*run));
}

}  // namespace corvane::desktop::commands
