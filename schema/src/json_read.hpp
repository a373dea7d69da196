#pragma once

// What the JSON readers share: simdjson's messages, the number rules and the one-value driver.

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "corvane/schema/json.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::schema::json_read {

namespace od = simdjson::ondemand;

std::string simdjson_message(simdjson::error_code e);

// The reader's message for an error with the position of its cause: the first character that
// JSON does not allow where it stands (a control character outside a string's escapes, invalid
// UTF-8) when there is one, else `at`, the offset where the reader stopped.
std::string error_at(std::string_view text, simdjson::error_code e, std::size_t at);
std::string error_at(std::string_view text, std::string_view message, std::size_t at);

struct Number {
  Json::Kind kind = Json::Kind::Int;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

// A non-negative integer: Int when it fits, else UInt.
inline void set_unsigned(Number& out, std::uint64_t u) {
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out.kind = Json::Kind::Int;
    out.i = static_cast<std::int64_t>(u);
  } else {
    out.kind = Json::Kind::UInt;
    out.u = u;
  }
}

// Reads a number from its token, so that integers beyond 64 bits fall back to a double.
simdjson::error_code parse_number(std::string_view token, Number& out);

// Walks an On-Demand value depth first and builds it through a sink, which gives the value type
// and how each kind is made: null(), boolean(b), number(n), string(s), and for containers
// begin_object(depth) / member(depth, key, value) / end_object(depth), and the same for arrays
// with item(depth, value). Keys and strings are only valid during the call that receives them.
template <class Sink>
class Walker {
 public:
  using Value = typename Sink::Value;
  explicit Walker(Sink& sink) : sink_(sink) {}
  simdjson::error_code error = simdjson::SUCCESS;
  // Set when the sink refused a key of an object: the key, and where its text starts.
  std::string repeated_key;
  const char* repeated_at = nullptr;

  bool build(od::value v, Value& out, std::size_t depth) {
    if (depth > kMaxJsonDepth) return fail(simdjson::DEPTH_ERROR);
    od::json_type t;
    if (auto e = v.type().get(t)) return fail(e);
    switch (t) {
      case od::json_type::object: {
        od::object obj;
        if (auto e = v.get_object().get(obj)) return fail(e);
        sink_.begin_object(depth);
        for (auto field : obj) {
          constexpr bool checks_repeats = requires(Sink & s, std::string_view k, std::size_t d) {
            s.repeats(k, d);
          };
          // Taken before the key is unescaped, which uses it up.
          const char* key_at = nullptr;
          if constexpr (checks_repeats) key_at = field.key().raw();
          std::string_view key;
          if (auto e = field.unescaped_key().get(key)) return fail(e);
          if constexpr (checks_repeats) {
            if (sink_.repeats(key, depth)) {
              repeated_key = std::string(key);
              repeated_at = key_at;
              return false;
            }
          }
          auto member = sink_.key(key);
          od::value child;
          if (auto e = field.value().get(child)) return fail(e);
          Value value{};
          if (!build(child, value, depth + 1)) return false;
          sink_.member(depth, std::move(member), std::move(value));
        }
        out = sink_.end_object(depth);
        if constexpr (requires(const Sink& s) { s.repeated(); }) {
          if (sink_.repeated()) return false;
        }
        return true;
      }
      case od::json_type::array: {
        od::array arr;
        if (auto e = v.get_array().get(arr)) return fail(e);
        sink_.begin_array(depth);
        for (auto item : arr) {
          od::value child;
          if (auto e = item.get(child)) return fail(e);
          Value value{};
          if (!build(child, value, depth + 1)) return false;
          sink_.item(depth, std::move(value));
        }
        out = sink_.end_array(depth);
        return true;
      }
      case od::json_type::string: {
        std::string_view s;
        if (auto e = v.get_string().get(s)) return fail(e);
        out = sink_.string(s);
        return true;
      }
      case od::json_type::boolean: {
        bool b;
        if (auto e = v.get_bool().get(b)) return fail(e);
        out = sink_.boolean(b);
        return true;
      }
      case od::json_type::null: {
        bool is_null = false;
        if (auto e = v.is_null().get(is_null)) return fail(e);
        if (!is_null) return fail(simdjson::N_ATOM_ERROR);
        out = sink_.null();
        return true;
      }
      case od::json_type::number: {
        Number n;
        if (auto e = parse_number(v.raw_json_token(), n)) return fail(e);
        out = sink_.number(n);
        return true;
      }
    }
    return fail(simdjson::INCORRECT_TYPE);
  }

 private:
  bool fail(simdjson::error_code e) {
    if (error == simdjson::SUCCESS) error = e;
    return false;
  }
  Sink& sink_;
};

// Reads the one value of text with builder.build(value, out, depth), which returns false after
// setting builder.error.
template <class Builder, class Out>
Result<Out> read_one(std::string_view text, Builder& builder) {
  // The text is read as the one element of an array: simdjson's root scalars cannot report
  // trailing content, array elements can.
  simdjson::padded_string padded(text.size() + 3);
  padded.data()[0] = '[';
  std::memcpy(padded.data() + 1, text.data(), text.size());
  padded.data()[text.size() + 1] = '\n';
  padded.data()[text.size() + 2] = ']';
  od::parser parser;
  if (auto e = parser.allocate(padded.size(), kMaxJsonDepth + 2)) return err(simdjson_message(e));
  od::document doc;
  if (auto e = parser.iterate(padded).get(doc)) return err(error_at(text, e, text.size()));
  // Where the reader stands in the text; its end when it ran past it.
  auto here = [&]() -> std::size_t {
    const char* at = nullptr;
    if (doc.current_location().get(at) || at <= padded.data()) return text.size();
    return std::min(static_cast<std::size_t>(at - padded.data()) - 1, text.size());
  };
  od::array outer;
  if (auto e = doc.get_array().get(outer)) return err(error_at(text, e, here()));
  Out out{};
  std::size_t count = 0;
  for (auto item : outer) {
    od::value v;
    if (auto e = item.get(v)) {
      // After a complete value, any complaint is about what follows it.
      if (count > 0) return err(error_at(text, "trailing characters after the JSON value", here()));
      return err(error_at(text, e, here()));
    }
    if (++count > 1) return err(error_at(text, "trailing characters after the JSON value", here()));
    if (!builder.build(v, out, 1)) {
      if (builder.repeated_at != nullptr) {
        // The key's text starts after its quote, one byte behind the opening bracket.
        auto at = static_cast<std::size_t>(builder.repeated_at - padded.data()) - 2;
        return err(error_at(text, "duplicate field `" + builder.repeated_key + "`", at));
      }
      return err(error_at(text, builder.error, here()));
    }
  }
  if (count == 0) return err(std::string("empty text"));
  if (!doc.current_location().error()) {
    return err(error_at(text, "trailing characters after the JSON value", here()));
  }
  return out;
}

}  // namespace corvane::schema::json_read
