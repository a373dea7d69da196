// Writing Json values as compact or two-space pretty JSON text.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "corvane/schema/json.hpp"
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace corvane::schema {

// Text of a double as JSON. The shortest digits that read back to the same value come from
// to_chars. A text of digits alone gets ".0", so a reader that tells integers from doubles sees a
// double again: 3.0 gives "3", written "3.0", and -0.0 gives "-0.0". NaN and infinities have no
// JSON form and become null.
std::string json_number_text(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s;
  s.reserve(static_cast<std::size_t>(r.ptr - buf) + 2);
  bool plain_digits = true;
  for (const char* p = buf; p != r.ptr; ++p) {
    char c = *p;
    if (c == '+') continue;  // "1e+16" -> "1e16"
    // A minus counts as plain only in front. A '.' or an 'e' clears the flag, so 1e-07 gets no
    // ".0" after its exponent.
    if (!(c >= '0' && c <= '9') && !(c == '-' && p == buf)) plain_digits = false;
    s.push_back(c);
  }
  if (plain_digits) s += ".0";
  return s;
}

namespace {

// True when any of the eight bytes is below 0x20, '"' or '\\' (the bytes JSON must escape).
inline bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  // Subtracting 0x20 sets the high bit of a byte below it, and ~w drops bytes that had that bit
  // already, such as UTF-8 ones. A borrow can wrongly mark a higher byte, but only after a lower
  // byte truly matched, so the yes or no answer is exact though the position is not.
  std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  // XOR turns a byte equal to the searched character into zero, which has_zero then finds.
  return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

}  // namespace

char* escape_json_into(char* out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  const char* data = text.data();
  std::size_t n = text.size(), i = 0;
  while (i < n) {
#ifdef __SSE2__
    // Sixteen clean bytes at a time: none below 0x20, no '"' and no '\\'.
    while (i + 16 <= n) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      // The unsigned maximum with 0x1F stays 0x1F only for bytes up to 0x1F. A signed comparison
      // would take UTF-8 bytes from 0x80 up for control characters.
      __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
      __m128i special = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                     _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, special)));
      if (mask == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
        out += 16;
        i += 16;
        continue;
      }
      // Bit k of the mask stands for byte k, so the trailing zeros count the clean bytes in front:
      // mask 0x20 copies five and leaves i on the sixth. The mask is not zero here, which
      // __builtin_ctz requires.
      auto clean = static_cast<std::size_t>(__builtin_ctz(mask));
      std::memcpy(out, data + i, clean);
      out += clean;
      i += clean;
      break;
    }
#endif
    // Then eight at a time, which most keys and short texts are made of.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      if (needs_escape(w)) break;
      std::memcpy(out, &w, 8);
      out += 8;
      i += 8;
    }
    if (i >= n) break;
    // One byte is handled singly, either near a byte to escape or in the last few, and then the
    // outer loop tries the wide steps again.
    auto c = static_cast<unsigned char>(data[i++]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      *out++ = static_cast<char>(c);
      continue;
    }
    *out++ = '\\';
    switch (c) {
      case '"':
        *out++ = '"';
        break;
      case '\\':
        *out++ = '\\';
        break;
      case '\n':
        *out++ = 'n';
        break;
      case '\r':
        *out++ = 'r';
        break;
      case '\t':
        *out++ = 't';
        break;
      case '\b':
        *out++ = 'b';
        break;
      case '\f':
        *out++ = 'f';
        break;
      default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = hex[c >> 4];
        *out++ = hex[c & 0xF];
    }
  }
  return out;
}

// Appends the text quoted and escaped, keeping what out already holds. The text must not point
// into out, whose storage may move as it grows.
void append_json_string(std::string& out, std::string_view text) {
  if (text.size() <= 256) {
    // Short texts are escaped in place, into room for the worst case.
    std::size_t used = out.size();
    // Six bytes for each input byte plus two quotes, at most 1538 in all. The pointer is taken
    // after this resize because it may reallocate.
    out.resize(used + text.size() * 6 + 2);
    char* p = out.data() + used;
    *p++ = '"';
    p = escape_json_into(p, text);
    *p++ = '"';
    // Cuts off the room that was not used.
    out.resize(static_cast<std::size_t>(p - out.data()));
    return;
  }
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  const char* data = text.data();
  std::size_t n = text.size(), start = 0, i = 0;
  while (i < n) {
    // Skip eight clean bytes at a time; most texts have nothing to escape.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      if (needs_escape(w)) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // Clean bytes are copied in runs: start marks the first byte not yet written. For ab"cd this
    // appends ab, moves start past the quote, and the append after the loop adds cd.
    out.append(data + start, i - start);
    start = ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(u, 6);
      }
    }
  }
  out.append(data + start, n - start);
  out.push_back('"');
}

namespace {

// Arrays and objects are handled by the callers; one passed here would write nothing.
void write_scalar(std::string& out, const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null:
      out += "null";
      break;
    case Json::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Json::Kind::Int: {
      // The longest 64-bit integer text has 20 characters, so the conversion cannot run out of
      // room.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      break;
    }
    case Json::Kind::UInt: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_uint());
      out.append(buf, r.ptr);
      break;
    }
    case Json::Kind::Double:
      out += json_number_text(v.as_double());
      break;
    case Json::Kind::String:
      append_json_string(out, v.as_string());
      break;
    default:
      break;
  }
}

// Recurses once per nesting level, so deep values use call stack accordingly.
void write_compact(std::string& out, const Json& v) {
  if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : v.as_array()) {
      if (!first) out.push_back(',');
      first = false;
      write_compact(out, item);
    }
    out.push_back(']');
  } else if (v.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& m : v.as_object()) {
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, m.key);
      out.push_back(':');
      write_compact(out, m.value);
    }
    out.push_back('}');
  } else {
    write_scalar(out, v);
  }
}

void newline(std::string& out, std::size_t indent) {
  out.push_back('\n');
  out.append(indent * 2, ' ');
}

void write_pretty(std::string& out, const Json& v, std::size_t indent) {
  if (v.is_array()) {
    const auto& arr = v.as_array();
    // Empty containers return early, or their brackets would end up on separate lines.
    if (arr.empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& item : arr) {
      if (!first) out.push_back(',');
      first = false;
      newline(out, indent + 1);
      write_pretty(out, item, indent + 1);
    }
    // The closing bracket goes back to the container's own indent, one level left of its items.
    newline(out, indent);
    out.push_back(']');
  } else if (v.is_object()) {
    const auto& obj = v.as_object();
    if (obj.empty()) {
      out += "{}";
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& m : obj) {
      if (!first) out.push_back(',');
      first = false;
      newline(out, indent + 1);
      append_json_string(out, m.key);
      out += ": ";
      write_pretty(out, m.value, indent + 1);
    }
    newline(out, indent);
    out.push_back('}');
  } else {
    write_scalar(out, v);
  }
}

}  // namespace

// Adds to the end of out without clearing it, so several values can share one buffer.
void append_json(std::string& out, const Json& value) { write_compact(out, value); }

std::string to_json(const Json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

// The outermost value starts at indent 0, and no line break follows the last character.
std::string to_json_pretty(const Json& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

}  // namespace corvane::schema
