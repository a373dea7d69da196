/*
 * Runs the steps of a pipeline in order and carries values from one response into the requests
 * after it. For each step run_pipeline sends, checks, extracts and then stores the body; the
 * extracted values go into the run's variables, from which the next step's environment is built.
 * Extraction reads the response while it still holds its body, so it has to come before the body
 * is moved into the step store. That store keeps bodies under a byte budget behind a mutex and
 * drops entries from the front of its map to make room.
 */
#include <charconv>

#include "corvane/engine/engine.hpp"
#include "corvane/schema/json.hpp"

namespace corvane::engine {

namespace {

using schema::err;
using schema::Json;

// Only A to Z are folded, so the result does not depend on the locale and bytes outside ASCII must
// match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// ASCII digits with one optional leading "+", at most 64 bits.
std::optional<std::uint64_t> parse_index(std::string_view segment) {
  // from_chars takes no sign for an unsigned type, so the one "+" is removed here; "+7" gives 7,
  // while "++7" and "-7" fail below.
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (segment.empty()) return std::nullopt;
  std::uint64_t index = 0;
  auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
  // from_chars stops at the first non-digit, so "1x" parses as 1 and is refused only by the end
  // check; a number over 64 bits is refused through ec.
  if (ec != std::errc() || end != segment.data() + segment.size()) return std::nullopt;
  return index;
}

// Walks one dot-separated segment at a time: "items.0.id" takes key "items", then element 0, then
// key "id". A key that itself contains a dot cannot be reached. The result points into root, so it
// must not be used after root is gone.
const Json* follow(const Json& root, std::string_view path) {
  const Json* current = &root;
  std::size_t from = 0;
  for (;;) {
    std::size_t dot = path.find('.', from);
    std::string_view segment =
        path.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (current->is_object()) {
      current = current->find(segment);
      if (current == nullptr) return nullptr;
    } else if (current->is_array()) {
      auto index = parse_index(segment);
      // The bound is checked on the 64-bit value, so the cast on the next line cannot cut it.
      if (!index || *index >= current->as_array().size()) return nullptr;
      current = &current->as_array()[static_cast<std::size_t>(*index)];
    } else {
      // Segments are left but the value is a scalar or null, which has nothing to step into.
      return nullptr;
    }
    if (dot == std::string_view::npos) return current;
    from = dot + 1;
  }
}

EngineError missing_path(const schema::Extraction& e, std::string_view what) {
  return EngineError::extraction_failed("extraction '" + e.var + "' is missing the " +
                                        std::string(what) + " (`path`)");
}

}  // namespace

schema::Result<std::string, EngineError> extract_value(const schema::Extraction& extraction,
                                                       const EngineResponse& response) {
  switch (extraction.from) {
    case schema::ExtractSource::status:
      return std::to_string(response.status);
    case schema::ExtractSource::header: {
      if (!extraction.path) return err(missing_path(extraction, "header name"));
      for (const auto& [name, value] : response.headers) {
        // The first matching name in the map's order wins, whatever the case of either side.
        if (equals_ignoring_ascii_case(name, *extraction.path)) return value;
      }
      return err(EngineError::extraction_failed(
          "header '" + *extraction.path + "' not found for extraction '" + extraction.var + "'"));
    }
    case schema::ExtractSource::body: {
      if (!extraction.path) return err(missing_path(extraction, "JSON path"));
      auto document = schema::parse_json(response.body);
      if (!document) {
        return err(EngineError::extraction_failed("response body is not JSON for extraction '" +
                                                  extraction.var + "': " + document.error()));
      }
      const Json* found = follow(*document, *extraction.path);
      if (found == nullptr) {
        return err(EngineError::extraction_failed("path '" + *extraction.path +
                                                  "' not found in body for extraction '" +
                                                  extraction.var + "'"));
      }
      // A string is returned without its JSON quotes, so it can be put into a later request as it
      // is; other values are returned as JSON text, the number 42 as "42".
      if (found->is_string()) return found->as_string();
      return schema::to_json(*found);
    }
  }
  return err(EngineError::extraction_failed("unknown extraction source"));
}

void StepBodies::keep(std::size_t step, std::string body) {
  std::lock_guard lock(mutex_);
  // The old body of the same step goes first: otherwise its bytes would stay counted and emplace
  // would leave the old entry in place.
  if (auto old = kept_.find(step); old != kept_.end()) {
    bytes_ -= old->second->size();
    kept_.erase(old);
  }
  // A body over the whole budget is not stored and pushes no other body out. The check also
  // ensures that the loop below ends with enough room.
  if (body.size() > max_bytes_) return;
  // With a budget of 10 and bodies of 6 and 3 bytes held, a new one of 4 makes 13, so the front
  // one of 6 is dropped and 3 + 4 fits.
  while (!kept_.empty() && bytes_ + body.size() > max_bytes_) {
    bytes_ -= kept_.begin()->second->size();
    kept_.erase(kept_.begin());
  }
  bytes_ += body.size();
  kept_.emplace(step, std::make_shared<const std::string>(std::move(body)));
}

// The shared pointer keeps the text alive for the caller even if keep drops the entry afterwards.
// Null means the step's body was not stored or has been dropped.
std::shared_ptr<const std::string> StepBodies::find(std::size_t step) const {
  std::lock_guard lock(mutex_);
  auto found = kept_.find(step);
  return found == kept_.end() ? nullptr : found->second;
}

std::optional<std::size_t> StepBodies::first_kept() const {
  std::lock_guard lock(mutex_);
  if (kept_.empty()) return std::nullopt;
  return kept_.begin()->first;
}

std::uint64_t StepBodies::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

PipelineResult Engine::run_pipeline(const schema::Pipeline& pipeline,
                                    const RequestsByName& requests, const schema::Environment& env,
                                    const StepObserver& on_step,
                                    std::shared_ptr<StepBodies> bodies) {
  // A step that names no request would end the run after the steps before it had changed things
  // on their servers: every name is looked up before anything is sent.
  std::vector<const schema::Request*> step_requests;
  step_requests.reserve(pipeline.steps.size());
  for (const auto& step : pipeline.steps) {
    auto request = requests.find(step.request);
    if (request == requests.end()) return err(EngineError::unknown_request(step.request));
    // These pointers refer into requests, which must stay unchanged until the run ends.
    step_requests.push_back(&request->second);
  }
  PipelineRun run;
  run.variables = env.variables;
  run.steps.reserve(pipeline.steps.size());
  // A caller that passes its own store still has the bodies when the run ends with an error;
  // without one the run makes its own.
  run.bodies = bodies ? std::move(bodies) : std::make_shared<StepBodies>();
  for (std::size_t i = 0; i < pipeline.steps.size(); ++i) {
    if (cancel_.cancelled()) return err(EngineError::cancelled());
    const auto& step = pipeline.steps[i];
    // The step gets a copy of the variables as they were before it, so its own extractions reach
    // the next step but not its own check.
    const schema::Environment step_env{env.name, run.variables};
    auto sent = send(*step_requests[i], step_env);
    if (!sent) return err(std::move(sent).error());
    StepOutcome outcome{std::move(sent).value(), step.request, {}};
    bool held = check_step(step, outcome, step_env);
    for (const auto& extraction : step.extract) {
      auto value = extract_value(extraction, outcome.response);
      if (!value) return err(std::move(value).error());
      // The value is copied here and moved on the next line, so the two lines cannot swap. A later
      // extraction into the same variable replaces the earlier one.
      run.variables.insert_or_assign(extraction.var, *value);
      outcome.extracted.insert_or_assign(extraction.var, std::move(value).value());
    }
    // The size is read before the move below empties the body.
    outcome.body_bytes = outcome.response.body.size();
    run.bodies->keep(i, std::move(outcome.response.body));
    // A moved-from string has unspecified content, so it is set to empty before the observer sees
    // the outcome.
    outcome.response.body = std::string();
    run.steps.push_back(std::move(outcome));
    if (on_step) on_step(i, run.steps.back());
    // The failing step is already recorded and reported at this point, and the run still returns
    // as a result, not as an error.
    if (bail_ && !held) break;
  }
  return run;
}

}  // namespace corvane::engine
