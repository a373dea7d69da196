/*
 * Lets tests hand plain Json to functions that work on JsonTree nodes. Each wrapper builds a tree
 * from every Json argument, passes the root nodes to the overload of the same name, and returns
 * its result. The trees are locals, gone once the wrapper returns.
 */
#pragma once

// The schema walkers and the resolver on Json values, for tests: each call walks tree copies of
// its values.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/engine/spec.hpp"
#include "spec/schema_walk.hpp"

namespace corvane::engine {

inline std::optional<Json> resolve_ref(const Json& root, std::string_view reference) {
  // The root() argument selects the tree overload; passing the Json itself would call this
  // function again.
  JsonTree r = JsonTree::from(root);
  return resolve_ref(r.root(), reference);
}

inline std::optional<std::string> field_description(const Json& root, const Json& schema) {
  JsonTree r = JsonTree::from(root), s = JsonTree::from(schema);
  return field_description(r.root(), s.root());
}

inline std::pair<std::string, std::vector<FieldDoc>> type_and_children(const Json& root,
                                                                       const Json& schema,
                                                                       std::size_t depth,
                                                                       RefStack& refs) {
  // The schema gets its own tree even when it is a part of root, so its nodes are never nodes of
  // r. The caller's refs goes on by reference, so one stack can serve several calls.
  JsonTree r = JsonTree::from(root), s = JsonTree::from(schema);
  return type_and_children(r.root(), s.root(), depth, refs);
}

inline std::vector<FieldDoc> fields_from_schema(const Json& root, const Json& schema,
                                                std::size_t depth, RefStack& refs) {
  JsonTree r = JsonTree::from(root), s = JsonTree::from(schema);
  return fields_from_schema(r.root(), s.root(), depth, refs);
}

inline Json example_from_schema(const Json& root, const Json& schema, std::size_t depth,
                                RefStack& refs) {
  JsonTree r = JsonTree::from(root), s = JsonTree::from(schema);
  return example_from_schema(r.root(), s.root(), depth, refs);
}

inline schema::Result<ResolvedSpec, EngineError> resolve_spec_document(const Json& document) {
  JsonTree tree = JsonTree::from(document);
  return resolve_spec_document(tree.root());
}

inline std::string to_json_text(const ResolvedSpec& spec) {
  // append_json adds to its string, so starting empty leaves just this spec's text.
  std::string out;
  append_json(out, spec);
  return out;
}

}  // namespace corvane::engine
