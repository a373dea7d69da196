#pragma once

// Positions and characters in a text, for readers' messages.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::schema {

// " at line L column C" for a byte offset of a text (1-based; columns count characters).
std::string text_position(std::string_view text, std::size_t offset);
// Offset of the first character YAML does not allow unescaped in a stream (C0 controls other than
// tab, line feed and carriage return; DEL; C1 controls other than NEL; U+FFFE and U+FFFF), or
// the size when there is none. The text must be valid UTF-8.
std::size_t first_non_printable(std::string_view text);
// "U+0000": the code point of the valid UTF-8 sequence at offset.
std::string code_point_name(std::string_view text, std::size_t offset);

}  // namespace corvane::schema
