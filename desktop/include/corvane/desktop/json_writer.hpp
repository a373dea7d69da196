#pragma once

// Writes a reply's JSON text member by member, in the order the reply's record lists its keys
// (records are not sorted the way the JSON value model sorts members). Commas and quoting are its
// business, so no command concatenates JSON by hand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/schema/json.hpp"

namespace corvane::desktop {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  // Goes on inside an object that the text so far has opened and given members.
  static JsonWriter inside_object(std::string& out);

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The name of the next member.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& string_or_null(const std::optional<std::string>& text);
  JsonWriter& number(std::uint64_t n);
  JsonWriter& boolean(bool b);
  JsonWriter& null();
  // A channel reference in place of a large text: {"channel":{"url":…,"bytes":…}}.
  JsonWriter& channel(std::string_view url, std::optional<std::uint64_t> bytes);
  // Anything an append_json writes: a Json value, a text map, a resolved spec.
  template <class T>
  JsonWriter& value(const T& v) {
    separate();
    using schema::append_json;
    append_json(out_, v);
    return *this;
  }

  // key(name) followed by the value.
  template <class T>
  JsonWriter& member(std::string_view name, const T& v) {
    return key(name).value(v);
  }

 private:
  // A comma before every value but the first of its array, and none right after a key.
  void separate();
  std::string& out_;
  std::vector<bool> has_items_;  // per open object or array
  bool after_key_ = false;
};

}  // namespace corvane::desktop
