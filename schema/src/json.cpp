#include "corvane/schema/json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "corvane/schema/json_unique.hpp"
#include "corvane/schema/text.hpp"
#include "json_read.hpp"
#include "json_sink.hpp"
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <deque>
#include <iterator>
#include <limits>
#include <set>

namespace corvane::schema {

namespace od = simdjson::ondemand;

Json Json::object(std::vector<JsonMember> members) {
  normalize_members(members);
  Json j;
  j.v_ = std::move(members);
  return j;
}

Json Json::object(std::initializer_list<std::pair<std::string_view, Json>> members) {
  std::vector<JsonMember> list;
  list.reserve(members.size());
  for (const auto& [k, v] : members) list.push_back(JsonMember{std::string(k), v});
  return object(std::move(list));
}

void Json::set_unsigned(unsigned long long u) {
  if (u <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    v_ = static_cast<std::int64_t>(u);
  } else {
    v_ = static_cast<std::uint64_t>(u);
  }
}

double Json::to_double() const {
  switch (kind()) {
    case Kind::Int:
      return static_cast<double>(as_int());
    case Kind::UInt:
      return static_cast<double>(as_uint());
    case Kind::Double:
      return as_double();
    default:
      return 0.0;
  }
}

namespace {
struct KeyLess {
  bool operator()(const JsonMember& m, std::string_view k) const { return m.key < k; }
};
}  // namespace

const Json* Json::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& obj = as_object();
  auto it = std::lower_bound(obj.begin(), obj.end(), key, KeyLess{});
  if (it == obj.end() || it->key != key) return nullptr;
  return &it->value;
}

Json* Json::find(std::string_view key) {
  return const_cast<Json*>(static_cast<const Json*>(this)->find(key));
}

Json& Json::set(std::string_view key, Json value) {
  auto& obj = as_object();
  auto it = std::lower_bound(obj.begin(), obj.end(), key, KeyLess{});
  if (it != obj.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  it = obj.insert(it, JsonMember{std::string(key), std::move(value)});
  return it->value;
}

bool Json::erase(std::string_view key) {
  if (!is_object()) return false;
  auto& obj = as_object();
  auto it = std::lower_bound(obj.begin(), obj.end(), key, KeyLess{});
  if (it == obj.end() || it->key != key) return false;
  obj.erase(it);
  return true;
}

std::size_t Json::size() const {
  if (is_array()) return as_array().size();
  if (is_object()) return as_object().size();
  return 0;
}

std::string_view Json::type_name() const {
  switch (kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::Int:
    case Kind::UInt:
    case Kind::Double:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

bool operator==(const Json& a, const Json& b) { return a.v_ == b.v_; }

void normalize_members(std::vector<JsonMember>& members) {
  auto less = [](const JsonMember& x, const JsonMember& y) { return x.key < y.key; };
  if (std::is_sorted(members.begin(), members.end(), less)) {
    bool unique = std::adjacent_find(members.begin(), members.end(),
                                     [](const auto& x, const auto& y) { return x.key == y.key; }) ==
                  members.end();
    if (unique) return;
  } else if (members.size() <= 32) {
    // Insertion sort: stable, and no temporary buffer for the many small objects.
    for (std::size_t i = 1; i < members.size(); ++i) {
      if (!less(members[i], members[i - 1])) continue;
      JsonMember m = std::move(members[i]);
      std::size_t j = i;
      for (; j > 0 && less(m, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
      members[j] = std::move(m);
    }
  } else {
    std::stable_sort(members.begin(), members.end(), less);
  }
  // Equal keys are adjacent and in document order: keep the last of each run.
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i].key == members[i + 1].key) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace json_read {

std::string simdjson_message(simdjson::error_code e) {
  switch (e) {
    case simdjson::DEPTH_ERROR:
      return "nesting too deep";
    case simdjson::UTF8_ERROR:
      return "invalid UTF-8";
    case simdjson::EMPTY:
      return "empty text";
    default:
      return simdjson::error_message(e);
  }
}

namespace {

// Offset of the first control character outside the places JSON allows it (tab, line feed and
// carriage return between tokens), or the size.
std::size_t first_misplaced_control(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && (in_string || (c != '\t' && c != '\n' && c != '\r'))) return i;
    if (c == '"') {
      in_string = !in_string;
    } else if (c == '\\' && in_string) {
      ++i;
    }
  }
  return text.size();
}

}  // namespace

std::string error_at(std::string_view text, std::string_view message, std::size_t at) {
  // Such a character is an error wherever it stands, and simdjson may complain only later or
  // about something else.
  std::size_t bad = std::min(first_misplaced_control(text), first_invalid_utf8(text));
  if (bad < text.size()) {
    auto c = static_cast<unsigned char>(text[bad]);
    std::string what =
        c < 0x20 ? "control character " + code_point_name(text, bad) + " is not allowed here"
                 : std::string("invalid UTF-8");
    return what + text_position(text, bad);
  }
  return std::string(message) + text_position(text, at);
}

std::string error_at(std::string_view text, simdjson::error_code e, std::size_t at) {
  return error_at(text, simdjson_message(e), at);
}

namespace {

bool valid_number(std::string_view t) {
  std::size_t i = 0;
  auto digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
  if (i < t.size() && t[i] == '-') ++i;
  if (!digit(i)) return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == t.size();
}

}  // namespace

simdjson::error_code parse_number(std::string_view token, Number& out) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                            token.back() == '\t')) {
    token.remove_suffix(1);
  }
  if (!valid_number(token)) return simdjson::NUMBER_ERROR;
  bool integral = token.find_first_of(".eE") == std::string_view::npos;
  const char* first = token.data();
  const char* last = token.data() + token.size();
  if (integral) {
    if (token[0] == '-') {
      std::int64_t i;
      auto r = std::from_chars(first, last, i);
      if (r.ec == std::errc() && r.ptr == last) {
        out.kind = Json::Kind::Int;
        out.i = i;
        return simdjson::SUCCESS;
      }
    } else {
      std::uint64_t u;
      auto r = std::from_chars(first, last, u);
      if (r.ec == std::errc() && r.ptr == last) {
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          out.kind = Json::Kind::Int;
          out.i = static_cast<std::int64_t>(u);
        } else {
          out.kind = Json::Kind::UInt;
          out.u = u;
        }
        return simdjson::SUCCESS;
      }
    }
  }
  double d;
  auto r = std::from_chars(first, last, d);
  if (r.ptr != last) return simdjson::NUMBER_ERROR;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow alike; decide by the exponent's sign.
    bool negative = token[0] == '-';
    auto epos = token.find_first_of("eE");
    bool small =
        epos != std::string_view::npos && token.size() > epos + 1 && token[epos + 1] == '-';
    if (!small) return simdjson::NUMBER_OUT_OF_RANGE;
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return simdjson::NUMBER_ERROR;
  }
  out.kind = Json::Kind::Double;
  out.d = d;
  return simdjson::SUCCESS;
}

}  // namespace json_read

namespace {

using json_read::JsonSink;
using json_read::simdjson_message;

// Finds the first key that repeats one of its object, in text order; builds nothing.
class RepeatedKeyFinder {
 public:
  using Value = char;
  char null() { return 0; }
  char boolean(bool) { return 0; }
  char string(std::string_view) { return 0; }
  char number(const json_read::Number&) { return 0; }
  char key(std::string_view) { return 0; }
  bool repeats(std::string_view key, std::size_t depth) {
    return !keys_[depth].insert(std::string(key)).second;
  }
  void begin_object(std::size_t depth) {
    if (keys_.size() <= depth) keys_.resize(depth + 1);
    keys_[depth].clear();
  }
  void member(std::size_t, char, char) {}
  char end_object(std::size_t) { return 0; }
  void begin_array(std::size_t) {}
  void item(std::size_t, char) {}
  char end_array(std::size_t) { return 0; }

 private:
  std::vector<std::set<std::string>> keys_;
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  JsonSink sink;
  json_read::Walker<JsonSink> walker(sink);
  return json_read::read_one<json_read::Walker<JsonSink>, Json>(text, walker);
}

Result<Json> parse_json_unique_keys(std::string_view text) {
  JsonSink sink(true);
  json_read::Walker<JsonSink> walker(sink);
  auto value = json_read::read_one<json_read::Walker<JsonSink>, Json>(text, walker);
  if (value || !sink.repeated()) return value;
  // Only now is it worth a set of keys per object, to say which key and where.
  RepeatedKeyFinder finder;
  json_read::Walker<RepeatedKeyFinder> search(finder);
  auto found = json_read::read_one<json_read::Walker<RepeatedKeyFinder>, char>(text, search);
  if (!found) return err(std::move(found.error()));
  return err(std::string("an object repeats a key"));
}

// ---------------------------------------------------------------------------------------------
// Writing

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
  std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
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

void append_json_string(std::string& out, std::string_view text) {
  if (text.size() <= 256) {
    // Short texts are escaped in place, into room for the worst case.
    std::size_t used = out.size();
    out.resize(used + text.size() * 6 + 2);
    char* p = out.data() + used;
    *p++ = '"';
    p = escape_json_into(p, text);
    *p++ = '"';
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

void write_scalar(std::string& out, const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null:
      out += "null";
      break;
    case Json::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Json::Kind::Int: {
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

void append_json(std::string& out, const Json& value) { write_compact(out, value); }

std::string to_json(const Json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string to_json_pretty(const Json& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// UTF-8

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

std::size_t first_non_printable(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0, n = text.size(); i < n; ++i) {
    unsigned char c = s[i];
    if (c >= 0x20 && c < 0x7F) continue;
    if (c < 0x20) {
      if (c != '\t' && c != '\n' && c != '\r') return i;
    } else if (c == 0x7F) {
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
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(code_point_at(text, offset)));
  return buf;
}

}  // namespace corvane::schema
