// API descriptions: parse (YAML or JSON) and resolve, through the value and the flat tree, which
// must agree.
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/engine/spec.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto value = corvane::engine::parse_spec_text(text);
  if (!value) return 0;
  std::string from_value;
  auto resolved = corvane::engine::append_resolved_spec_json(from_value, *value);
  auto tree = corvane::engine::parse_spec_tree(text);
  FUZZ_CHECK(tree.ok());
  std::string from_tree;
  auto resolved_tree = corvane::engine::append_resolved_spec_json(from_tree, tree->root());
  FUZZ_CHECK(resolved.ok() == resolved_tree.ok());
  FUZZ_CHECK(from_value == from_tree);
  (void)corvane::engine::resolve_spec_document(tree->root());
  return 0;
}
