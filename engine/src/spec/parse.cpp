#include "corvane/engine/spec.hpp"

namespace corvane::engine {

schema::Result<Json, EngineError> parse_spec_text(std::string_view text) {
  // JSON is a subset of YAML, and the JSON reader builds the same value many times faster; any
  // text it refuses goes to the YAML reader, whose verdict and messages are the ones that count.
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i != std::string_view::npos && (text[i] == '{' || text[i] == '[')) {
    auto json = schema::parse_json(text);
    if (json) return std::move(json).value();
  }
  auto yaml = parse_yaml_text(text);
  if (!yaml) {
    return schema::err(EngineError::spec_resolution_failed("document is not valid JSON/YAML: " + yaml.error()));
  }
  return std::move(yaml).value();
}

}  // namespace corvane::engine
