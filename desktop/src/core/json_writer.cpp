/*
 * Appends compact JSON to a caller's string as calls come in, without building a tree first. A
 * stack holds one flag for each open object or array, telling whether it has an item yet, and
 * separate uses it to place the commas. Each begin needs its matching end, and each key must be
 * followed by one value.
 */
#include "corvane/desktop/json_writer.hpp"

namespace corvane::desktop {

// Continues an object whose opening brace and first member are written elsewhere. The flag starts
// as true, so the first key here gets a leading comma, and the final end_object closes that outer
// object.
JsonWriter JsonWriter::inside_object(std::string& out) {
  JsonWriter w(out);
  w.has_items_.push_back(true);
  return w;
}

// A value after a key takes no comma, because key has already placed one in front of the pair. At
// the top level the stack is empty and nothing is written.
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
  }
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  has_items_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  has_items_.pop_back();
  out_.push_back('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  has_items_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  has_items_.pop_back();
  out_.push_back(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  schema::append_json_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  schema::append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::string_or_null(const std::optional<std::string>& text) {
  return text ? string(*text) : null();
}

JsonWriter& JsonWriter::number(std::uint64_t n) {
  separate();
  out_ += std::to_string(n);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::channel(std::string_view url, std::optional<std::uint64_t> bytes) {
  begin_object().key("channel").begin_object().key("url").string(url).key("bytes");
  if (bytes)
    number(*bytes);
  else
    null();
  return end_object().end_object();
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

}  // namespace corvane::desktop
