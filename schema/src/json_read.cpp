// Reading JSON text into Json values with simdjson's On-Demand API, and what the readers share.

#include "json_read.hpp"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "corvane/schema/json.hpp"
#include "corvane/schema/json_unique.hpp"
#include "corvane/schema/text.hpp"
#include "json_sink.hpp"

namespace corvane::schema {

namespace json_read {

// Three codes get wording of their own; the rest use simdjson's text.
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
    // Inside a string even a tab or line feed is misplaced; between tokens those are allowed.
    if (c < 0x20 && (in_string || (c != '\t' && c != '\n' && c != '\r'))) return i;
    if (c == '"') {
      in_string = !in_string;
    } else if (c == '\\' && in_string) {
      // Skips the escaped character, so that the quote in \" does not end the string.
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
  // The earlier of the two offsets wins; if neither search found anything, the size is left and
  // the caller's own message and position are used.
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

// Checks the JSON grammar before from_chars sees the token, since from_chars is more lenient and
// takes forms such as "01" or "inf".
bool valid_number(std::string_view t) {
  std::size_t i = 0;
  auto digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
  if (i < t.size() && t[i] == '-') ++i;
  if (!digit(i)) return false;
  // Nothing but a fraction or exponent may follow a leading zero: in "01" the scan stops at the 1
  // and the final length check fails.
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
  // The token may carry the white space that follows it, which valid_number would reject.
  while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                            token.back() == '\t')) {
    token.remove_suffix(1);
  }
  if (!valid_number(token)) return simdjson::NUMBER_ERROR;
  // A fraction or exponent makes the number a Double even if its value is whole, as in 1.0 or 1e2.
  bool integral = token.find_first_of(".eE") == std::string_view::npos;
  const char* first = token.data();
  const char* last = token.data() + token.size();
  if (integral) {
    if (token[0] == '-') {
      std::int64_t i;
      auto r = std::from_chars(first, last, i);
      // An integer outside the 64-bit range fails here and goes on to be read as a double below.
      if (r.ec == std::errc() && r.ptr == last) {
        out.kind = Json::Kind::Int;
        out.i = i;
        return simdjson::SUCCESS;
      }
    } else {
      std::uint64_t u;
      auto r = std::from_chars(first, last, u);
      if (r.ec == std::errc() && r.ptr == last) {
        set_unsigned(out, u);
        return simdjson::SUCCESS;
      }
    }
  }
  // Reached by fractions, exponents and integers too large for 64 bits: 18446744073709551616
  // becomes a Double and may lose digits.
  double d;
  auto r = std::from_chars(first, last, d);
  if (r.ptr != last) return simdjson::NUMBER_ERROR;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow alike; decide by the exponent's sign.
    bool negative = token[0] == '-';
    auto epos = token.find_first_of("eE");
    // 1e-400 has a minus after the e and becomes zero, while 1e400 does not and is reported as out
    // of range.
    bool small =
        epos != std::string_view::npos && token.size() > epos + 1 && token[epos + 1] == '-';
    if (!small) return simdjson::NUMBER_OUT_OF_RANGE;
    // The sign survives the underflow: -1e-400 gives -0.0.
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
  // The char results are placeholders for the values a building sink would return; the work is
  // done in repeats() and begin_object().
  char null() { return 0; }
  char boolean(bool) { return 0; }
  char string(std::string_view) { return 0; }
  char number(const json_read::Number&) { return 0; }
  char key(std::string_view) { return 0; }
  // Compares with the keys of the object now open at this depth, so begin_object must have run for
  // that depth first.
  bool repeats(std::string_view key, std::size_t depth) {
    return !keys_[depth].insert(std::string(key)).second;
  }
  void begin_object(std::size_t depth) {
    if (keys_.size() <= depth) keys_.resize(depth + 1);
    // Objects at the same depth share one set in turn. In {"a":{"k":1},"b":{"k":2}} the second k
    // is no repeat, because the set was cleared, while a and b stay in the set of the outer depth.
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
  // The flag makes the sink watch for repeated keys, which repeated() reports afterwards.
  JsonSink sink(true);
  json_read::Walker<JsonSink> walker(sink);
  auto value = json_read::read_one<json_read::Walker<JsonSink>, Json>(text, walker);
  // A good value, or an error with another cause, is returned as it is; only a repeated key leads
  // to a second reading.
  if (value || !sink.repeated()) return value;
  // Only now is it worth a set of keys per object, to say which key and where.
  RepeatedKeyFinder finder;
  json_read::Walker<RepeatedKeyFinder> search(finder);
  auto found = json_read::read_one<json_read::Walker<RepeatedKeyFinder>, char>(text, search);
  // The second reading stops at the repeated key, and its error is the one passed on.
  if (!found) return err(std::move(found.error()));
  // A general message for the case that the second reading ends without an error.
  return err(std::string("an object repeats a key"));
}

}  // namespace corvane::schema
