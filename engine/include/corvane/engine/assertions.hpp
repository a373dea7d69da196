#pragma once

// Checks of a pipeline step's response.

#include <string>

#include "corvane/engine/http_client.hpp"
#include "corvane/schema/collection.hpp"

namespace corvane::engine {

struct AssertionResult {
  std::string source;    // "status", "header Content-Type", "body token", "duration"
  std::string test;      // the test key, e.g. "equals"
  std::string expected;  // the value with its placeholders filled, or "true"/"false" for exists
  std::string actual;    // the response's value, or why there was none
  bool passed = false;
  bool operator==(const AssertionResult&) const = default;
};

// Never fails as a call: a value that is missing, not a number or a pattern that no longer compiles
// once its placeholders are filled makes the assertion fail, with the reason as `actual`.
AssertionResult check_assertion(const schema::Assertion& assertion, const EngineResponse& response,
                                const schema::Environment& env);

}  // namespace corvane::engine
