// Checking and repairing UTF-8.

#include <simdjson.h>

#include <string>
#include <string_view>

#include "corvane/schema/json.hpp"

namespace corvane::schema {

bool is_valid_utf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

namespace {

// Length of the well-formed UTF-8 sequence at i, or 0 with `bad` set to the length of the maximal
// invalid subpart there (the part one U+FFFD replaces).
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& bad) {
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < n && s[k] >= lo && s[k] <= hi;
  };
  unsigned char c = s[i];
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    lo = c == 0xE0 ? 0xA0 : 0x80;
    hi = c == 0xED ? 0x9F : 0xBF;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    lo = c == 0xF0 ? 0x90 : 0x80;
    hi = c == 0xF4 ? 0x8F : 0xBF;
  }
  bad = 1;
  if (need == 0 || !cont(i + 1, lo, hi)) return 0;
  for (std::size_t k = 2; k < need; ++k) {
    bad = k;
    if (!cont(i + k)) return 0;
  }
  return need;
}

}  // namespace

std::size_t first_invalid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0, bad = 0;
  while (i < n) {
    std::size_t len = utf8_sequence(s, n, i, bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

std::string to_valid_utf8(std::string_view in) {
  if (is_valid_utf8(in)) return std::string(in);
  // Each maximal invalid subpart becomes one U+FFFD, as the Unicode standard recommends.
  std::string out;
  out.reserve(in.size() + 16);
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size(), i = 0, bad = 0;
  while (i < n) {
    std::size_t len = utf8_sequence(s, n, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(in.data() + i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace corvane::schema
