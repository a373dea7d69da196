#include "corvane/engine/spec.hpp"
#include "corvane/schema/yaml_value.hpp"

namespace corvane::engine {

namespace {

// JSON is a subset of YAML, and the JSON readers build the same value many times faster; any
// text they refuse goes to the YAML reader, whose verdict and messages are the ones that count.
bool looks_like_json(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t\r\n");
  return i != std::string_view::npos && (text[i] == '{' || text[i] == '[');
}

EngineError not_valid(const std::string& message) {
  return EngineError::spec_resolution_failed("document is not valid JSON/YAML: " + message);
}

}  // namespace

schema::Result<Json, EngineError> parse_spec_text(std::string_view text) {
  if (looks_like_json(text)) {
    auto json = schema::parse_json(text);
    if (json) return std::move(json).value();
  }
  auto yaml = schema::json_from_yaml(text);
  if (!yaml) return schema::err(not_valid(yaml.error()));
  return std::move(yaml).value();
}

schema::Result<JsonTree, EngineError> parse_spec_tree(std::string& text) {
  if (looks_like_json(text)) {
    auto tree = JsonTree::parse_in_place(text);
    if (tree) return std::move(tree).value();
  }
  auto yaml = schema::json_tree_from_yaml(text);
  if (!yaml) return schema::err(not_valid(yaml.error()));
  return std::move(yaml).value();
}

}  // namespace corvane::engine
