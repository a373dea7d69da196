/*
 * Two independent encoders that turn bytes into plain ASCII text: Base64 in its standard or
 * URL-safe form, and percent-encoding. Both accept any byte values, and empty input gives empty
 * output.
 */
#include "text_codec.hpp"

namespace corvane::engine {

std::string base64(std::string_view bytes, bool url_safe) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char kUrlDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* digits = url_safe ? kUrlDigits : kDigits;
  std::string out;
  // Rounds up to whole groups of three: 4 bytes reserve 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the casts, bytes from 0x80 up could be negative and spoil the neighbouring bits.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(digits[(v >> shift) & 63]);
  }
  // One byte left over gives two digits and two bytes give three: "M" is "TQ==" and "Ma" is
  // "TWE=", while the URL-safe form drops the padding.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(digits[(v >> 18) & 63]);
    out.push_back(digits[(v >> 12) & 63]);
    if (i + 1 < bytes.size()) out.push_back(digits[(v >> 6) & 63]);
    if (!url_safe) {
      if (i + 1 >= bytes.size()) out.push_back('=');
      out.push_back('=');
    }
  }
  return out;
}

// Works byte by byte, so a space becomes %20, not a plus, and a two-byte UTF-8 character becomes
// two escapes.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace corvane::engine
