/*
 * Gives assertion results the same five keys in two forms: text streamed into a writer the caller
 * is using, or a JSON value built in memory. A key added or renamed in one function must change in
 * the other too, or the two forms no longer agree.
 */
#include "commands/assertion_results.hpp"

namespace corvane::desktop::commands {

void write_assertion_results(JsonWriter& w, const std::vector<engine::AssertionResult>& results) {
  w.begin_array();
  for (const auto& r : results) {
    w.begin_object()
        .key("source")
        .string(r.source)
        .key("test")
        .string(r.test)
        .key("expected")
        .string(r.expected)
        .key("actual")
        .string(r.actual)
        .key("passed")
        .boolean(r.passed)
        .end_object();
  }
  // Reached for an empty list as well, so the caller gets an empty array, not a missing value.
  w.end_array();
}

schema::Json assertion_results_json(const std::vector<engine::AssertionResult>& results) {
  schema::Json::Array items;
  items.reserve(results.size());
  for (const auto& r : results) {
    items.push_back(schema::Json::object({{"source", schema::Json(r.source)},
                                          {"test", schema::Json(r.test)},
                                          {"expected", schema::Json(r.expected)},
                                          {"actual", schema::Json(r.actual)},
                                          {"passed", schema::Json(r.passed)}}));
  }
  return schema::Json(std::move(items));
}

}  // namespace corvane::desktop::commands
