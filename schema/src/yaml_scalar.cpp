/*
 * Resolves plain scalars in two steps: core_type sorts a text by its shape alone, and core_number
 * then turns a text sorted as Int or Float into a number. Integers go through core_int first, and
 * decimals beyond 64 bits fall back to parse_double. core_number expects the type that core_type
 * gave for the same text, and it reads the first character at once, so the text must not be empty.
 */
#include "yaml_scalar.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace corvane::schema::detail {

namespace {

// An empty text fails, so a lone "-" is not an integer with no digits.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::string_view rest = s.substr(i);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") return true;
  // This compares the whole text, not the part after the sign, so "-.inf" is a float but "-.nan"
  // is not.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  // [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t frac = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac;
    // One side of the point may be empty, as in "5." or ".5", but "." alone has no digits and
    // stays text.
    if (digits == 0 && frac == 0) return false;
  } else if (digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  // Leftover characters mean text: "1.2.3" stops at the second point, with i at 3 of 5.
  return i == s.size();
}

// from_chars takes no leading '+'; out of range is infinity or zero by the exponent's sign.
double parse_double(std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  // The sign is dropped here and applied again at the end, which also keeps "-0.0" a negative
  // zero.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    auto e = s.find_first_of("eE");
    bool small = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    d = small ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -d : d;
}

}  // namespace

bool core_number(std::string_view s, CoreType type, json_read::Number& out) {
  // Preset for the float paths and the decimal fallbacks, which then fill in just out.d.
  out.kind = Json::Kind::Double;
  if (type == CoreType::Float) {
    std::string_view rest = s.substr(s[0] == '-' || s[0] == '+' ? 1 : 0);
    if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
      out.d = s[0] == '-' ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
    } else if (rest.size() == 4 && rest[0] == '.' && (rest[1] == 'n' || rest[1] == 'N')) {
      out.d = std::numeric_limits<double>::quiet_NaN();
    } else {
      out.d = parse_double(s);
    }
    return true;
  }
  auto v = core_int(s);
  bool prefixed = s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x');
  if (!v) {
    // parse_double would stop at the letter and give 0, so an oversized prefixed integer is
    // refused instead.
    if (prefixed) return false;
    out.d = parse_double(s);  // a decimal beyond 64 bits
    return true;
  }
  if (!v->negative) {
    json_read::set_unsigned(out, v->magnitude);
  } else if (v->magnitude <=
             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
    out.kind = Json::Kind::Int;
    // The bound is 2^63, one more than the largest int64. Subtracting in unsigned arithmetic
    // avoids signed overflow there: 2^63 wraps to itself and converts to the smallest int64.
    out.i = static_cast<std::int64_t>(0 - v->magnitude);
  } else {
    // The magnitude fits 64 bits but the signed value does not, as with -9223372036854775809.
    out.d = parse_double(s);
  }
  return true;
}

std::optional<CoreInt> core_int(std::string_view s) {
  CoreInt out;
  int base = 10;
  std::string_view digits;
  // The prefixed forms take no sign: "-0x10" falls to the decimal branch and fails at the x.
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_octal)) {
    base = 8;
    digits = s.substr(2);
  } else if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex)) {
    base = 16;
    digits = s.substr(2);
  } else {
    std::size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
      out.negative = s[0] == '-';
      i = 1;
    }
    digits = s.substr(i);
    if (!all_of(digits, is_digit)) return std::nullopt;
  }
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out.magnitude, base);
  // The digits were checked against the base above, so what fails here is overflow, such as
  // 18446744073709551616.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return out;
}

CoreType core_type(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return CoreType::Null;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    return CoreType::Bool;
  }
  // Integers by shape, whatever their size.
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (all_of(s.substr(i), is_digit)) return CoreType::Int;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_octal))
    return CoreType::Int;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex))
    return CoreType::Int;
  // Floats come after integers because a bare digit run such as "12" also passes is_core_float.
  if (is_core_float(s)) return CoreType::Float;
  return CoreType::Str;
}

}  // namespace corvane::schema::detail
