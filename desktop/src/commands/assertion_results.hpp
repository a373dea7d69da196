#pragma once

// The JSON form of a step's assertion results, shared by a run's result and its step events:
// [{"source","test","expected","actual","passed"}...]

#include <vector>

#include "corvane/desktop/json_writer.hpp"
#include "corvane/engine/assertions.hpp"
#include "corvane/schema/json.hpp"

namespace corvane::desktop::commands {

void write_assertion_results(JsonWriter& w, const std::vector<engine::AssertionResult>& results);
schema::Json assertion_results_json(const std::vector<engine::AssertionResult>& results);

}  // namespace corvane::desktop::commands
