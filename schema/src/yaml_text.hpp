#pragma once

// Writing one text as a YAML scalar that reads back to exactly the same text.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::schema::detail {

// Appends the value part after "key:" (a space and a scalar, or a literal block whose lines are
// indented by key_column + 2), ending with a line break. False when the text is not valid UTF-8.
bool append_yaml_value(std::string& out, std::string_view text, std::size_t key_column);

// Appends a map entry "key: value" at the given indentation; keys never use block scalars and
// very long keys use the explicit "? " form. False when a text is not valid UTF-8.
bool append_yaml_entry(std::string& out, std::string_view key, std::string_view value,
                       std::size_t indent);

// The one-line scalar (plain, single- or double-quoted) for a text without block style.
bool append_yaml_flow_scalar(std::string& out, std::string_view text);

}  // namespace corvane::schema::detail
