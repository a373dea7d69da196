// Positions and characters in a text, for readers' messages.

#include "corvane/schema/text.hpp"

#include <string>

#include "corvane/schema/json.hpp"

namespace corvane::schema {

std::string text_position(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Needs i inside the text and on a lead byte. The lead byte gives length and top bits, each
// further byte six more: E2 82 AC gives U+20AC.
char32_t code_point_at(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return c;
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  return cp;
}

}  // namespace

// Byte offset of the first forbidden character, or the text's size if there is none.
std::size_t first_non_printable(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0, n = text.size(); i < n; ++i) {
    unsigned char c = s[i];
    if (c >= 0x20 && c < 0x7F) continue;
    if (c < 0x20) {
      if (c != '\t' && c != '\n' && c != '\r') return i;
    } else if (c == 0x7F) {
      // U+0080 to U+009F are encoded as C2 80 to C2 9F; U+0085, a line break, is allowed.
      return i;
    } else if (c == 0xC2 && i + 1 < n && s[i + 1] >= 0x80 && s[i + 1] <= 0x9F && s[i + 1] != 0x85) {
      return i;
    } else if (c == 0xEF && i + 2 < n && s[i + 1] == 0xBF &&
               (s[i + 2] == 0xBE || s[i + 2] == 0xBF)) {
      return i;
    }
  }
  return text.size();
}

std::string code_point_name(std::string_view text, std::size_t offset) {
  char buf[16];
  // Pads to four digits, so a NUL reads U+0000.
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(code_point_at(text, offset)));
  return buf;
}

}  // namespace corvane::schema
