#pragma once

// Reading a JSON text in which a repeated key is an error rather than a silent last-wins, for the
// arguments of commands: a collection's JSON form must refuse what its YAML form refuses.

#include <string_view>

#include "corvane/schema/json.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::schema {

// As parse_json, but an object that repeats a key fails with "duplicate field `key` at line L
// column C" (the second occurrence).
Result<Json> parse_json_unique_keys(std::string_view text);

}  // namespace corvane::schema
