#pragma once

// YAML documents (JSON texts included) read into the JSON value model: keys sorted with the last
// duplicate winning, plain scalars typed by the YAML 1.2 core schema (empty and ~ are null),
// mapping keys taken as written, aliases expanded within the bound the collection reader uses.
// A text without a document reads as null. Errors carry the reader's text and position.

#include <string>
#include <string_view>

#include "corvane/schema/json.hpp"
#include "corvane/schema/json_tree.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::schema {

Result<Json> json_from_yaml(std::string_view text);
Result<JsonTree> json_tree_from_yaml(std::string_view text);

// The YAML reader this process runs with, e.g. "libfyaml 0.8".
std::string yaml_library_version_text();

}  // namespace corvane::schema
