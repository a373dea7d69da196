#pragma once

// What the JSON readers share: simdjson's messages, the number rules and the one-value driver.

#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "corvane/schema/json.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::schema::json_read {

namespace od = simdjson::ondemand;

std::string simdjson_message(simdjson::error_code e);

struct Number {
  Json::Kind kind = Json::Kind::Int;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

// Reads a number from its token, so that integers beyond 64 bits fall back to a double.
simdjson::error_code parse_number(std::string_view token, Number& out);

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
  if (auto e = parser.iterate(padded).get(doc)) return err(simdjson_message(e));
  od::array outer;
  if (auto e = doc.get_array().get(outer)) return err(simdjson_message(e));
  Out out{};
  std::size_t count = 0;
  for (auto item : outer) {
    od::value v;
    if (auto e = item.get(v)) {
      // After a complete value, any complaint is about what follows it.
      if (count > 0) return err(std::string("trailing characters after the JSON value"));
      return err(simdjson_message(e));
    }
    if (++count > 1) return err(std::string("trailing characters after the JSON value"));
    if (!builder.build(v, out, 1)) return err(simdjson_message(builder.error));
  }
  if (count == 0) return err(std::string("empty text"));
  if (!doc.current_location().error()) return err(std::string("trailing characters after the JSON value"));
  return out;
}

}  // namespace corvane::schema::json_read
