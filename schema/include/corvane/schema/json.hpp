#pragma once

// The one JSON value type of the core. Object members are kept sorted by key bytes with unique
// keys (the last duplicate wins when reading), so every text written from a value lists members
// sorted. Integers stay 64-bit integers when they fit, large positives as unsigned, else doubles.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvane/schema/result.hpp"

namespace corvane::schema {

struct JsonMember;

class Json {
 public:
  enum class Kind { Null, Bool, Int, UInt, Double, String, Array, Object };
  using Array = std::vector<Json>;
  using Object = std::vector<JsonMember>;  // sorted by key bytes, keys unique

  // Constructors are defined below JsonMember: the variant may only be built once JsonMember is
  // complete (clang instantiates in-class bodies at the end of the class).
  Json();
  Json(std::nullptr_t);        // NOLINT
  Json(bool b);                // NOLINT
  Json(int i);                 // NOLINT
  Json(long i);                // NOLINT
  Json(long long i);           // NOLINT
  Json(unsigned u);            // NOLINT
  Json(unsigned long u);       // NOLINT
  Json(unsigned long long u);  // NOLINT
  Json(double d);              // NOLINT
  Json(std::string s);         // NOLINT
  Json(std::string_view s);    // NOLINT
  Json(const char* s);         // NOLINT
  Json(Array a);               // NOLINT

  static Json array();
  static Json object();
  // Builds an object from members in any order; the last of duplicate keys wins.
  static Json object(std::vector<JsonMember> members);
  static Json object(std::initializer_list<std::pair<std::string_view, Json>> members);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_uint() const { return kind() == Kind::UInt; }
  bool is_double() const { return kind() == Kind::Double; }
  bool is_number() const { return is_int() || is_uint() || is_double(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  // Any number as a double.
  double to_double() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Object access. find returns null when this is not an object or has no such key.
  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  // Inserts or replaces, keeping the members sorted. This must be an object.
  Json& set(std::string_view key, Json value);
  bool erase(std::string_view key);
  // Appends to an array.
  void push_back(Json value);

  // Size of an array or object, 0 otherwise.
  std::size_t size() const;

  // Short name of the kind for messages: "null", "boolean", "number", "string", "array", "object".
  std::string_view type_name() const;

  friend bool operator==(const Json& a, const Json& b);

 private:
  void set_unsigned(unsigned long long u);
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      v_;
};

struct JsonMember {
  std::string key;
  Json value;
  friend bool operator==(const JsonMember& a, const JsonMember& b) {
    return a.key == b.key && a.value == b.value;
  }
};

inline Json::Json() : v_(nullptr) {}
inline Json::Json(std::nullptr_t) : v_(nullptr) {}
inline Json::Json(bool b) : v_(b) {}
inline Json::Json(int i) : v_(static_cast<std::int64_t>(i)) {}
inline Json::Json(long i) : v_(static_cast<std::int64_t>(i)) {}
inline Json::Json(long long i) : v_(static_cast<std::int64_t>(i)) {}
inline Json::Json(unsigned u) : v_(static_cast<std::int64_t>(u)) {}
inline Json::Json(unsigned long u) : v_(nullptr) { set_unsigned(u); }
inline Json::Json(unsigned long long u) : v_(nullptr) { set_unsigned(u); }
inline Json::Json(double d) : v_(d) {}
inline Json::Json(std::string s) : v_(std::move(s)) {}
inline Json::Json(std::string_view s) : v_(std::string(s)) {}
inline Json::Json(const char* s) : v_(std::string(s)) {}
inline Json::Json(Array a) : v_(std::move(a)) {}

inline Json Json::array() { return Json(Array{}); }
inline void Json::push_back(Json value) { as_array().push_back(std::move(value)); }
inline Json Json::object() {
  Json j;
  j.v_ = Object{};
  return j;
}

// Nesting deeper than this is refused by the readers; far above any real document.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// Parses one JSON text (UTF-8 checked). Error texts carry the reason.
Result<Json> parse_json(std::string_view text);

// Compact output ("{"a":1}") or two-space pretty output. Whole doubles gain ".0" when their
// shortest form is plain digits; non-finite doubles are written as null.
std::string to_json(const Json& value);
std::string to_json_pretty(const Json& value);
void append_json(std::string& out, const Json& value);
// Appends text as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);
// Writes text escaped for a JSON string (no quotes) at out, which has room for six bytes per byte
// of text; returns the end of what it wrote.
char* escape_json_into(char* out, std::string_view text);
// The shortest text of a double as written in JSON.
std::string json_number_text(double d);

// Sorts members by key bytes and keeps the last of duplicate keys (stable).
void normalize_members(std::vector<JsonMember>& members);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Offset of the first byte that is not part of a well-formed sequence (the size when none).
std::size_t first_invalid_utf8(std::string_view bytes);

}  // namespace corvane::schema
