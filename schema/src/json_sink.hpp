#pragma once

// The sink of json_read::Walker that builds Json values; the YAML reader feeds it too.

#include <algorithm>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/schema/json.hpp"
#include "json_read.hpp"

namespace corvane::schema::json_read {

// Builds Json values for the walker. Members and items gather in scratch lists kept per depth, so
// each object's or array's own list is allocated once at its final size.
class JsonSink {
 public:
  using Value = Json;
  JsonSink() = default;
  explicit JsonSink(bool refuse_repeats) : refuse_repeats_(refuse_repeats) {}
  // Whether an object repeated a key, when repeats are refused.
  bool repeated() const { return repeated_; }
  Json null() { return Json(); }
  Json boolean(bool b) { return Json(b); }
  Json string(std::string_view s) { return Json(std::string(s)); }
  Json number(const json_read::Number& n) {
    switch (n.kind) {
      case Json::Kind::Int:
        return Json(static_cast<long long>(n.i));
      case Json::Kind::UInt:
        return Json(static_cast<unsigned long long>(n.u));
      default:
        return Json(n.d);
    }
  }
  std::string key(std::string_view k) { return std::string(k); }

  void begin_object(std::size_t depth) { scratch(member_scratch_, depth).clear(); }
  void member(std::size_t depth, std::string key, Json value) {
    member_scratch_[depth].push_back(JsonMember{std::move(key), std::move(value)});
  }
  Json end_object(std::size_t depth) {
    auto& list = member_scratch_[depth];
    std::vector<JsonMember> members(std::make_move_iterator(list.begin()),
                                    std::make_move_iterator(list.end()));
    list.clear();
    if (refuse_repeats_ && repeats_a_key(members)) {
      repeated_ = true;
      return Json();
    }
    return Json::object(std::move(members));
  }
  void begin_array(std::size_t depth) { scratch(item_scratch_, depth).clear(); }
  void item(std::size_t depth, Json value) { item_scratch_[depth].push_back(std::move(value)); }
  Json end_array(std::size_t depth) {
    auto& list = item_scratch_[depth];
    Json::Array items(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    list.clear();
    return Json(std::move(items));
  }

 private:
  template <class List>
  static List& scratch(std::deque<List>& lists, std::size_t depth) {
    if (lists.size() <= depth) lists.resize(depth + 1);
    return lists[depth];
  }
  // Sorts the members as the object will keep them, so that repeats are neighbours.
  static bool repeats_a_key(std::vector<JsonMember>& members) {
    auto less = [](const JsonMember& x, const JsonMember& y) { return x.key < y.key; };
    if (!std::is_sorted(members.begin(), members.end(), less))
      std::stable_sort(members.begin(), members.end(), less);
    return std::adjacent_find(members.begin(), members.end(), [](const auto& x, const auto& y) {
             return x.key == y.key;
           }) != members.end();
  }
  // Deques, so that a deeper level growing the list keeps references to shallower ones valid.
  std::deque<std::vector<JsonMember>> member_scratch_;
  std::deque<Json::Array> item_scratch_;
  bool refuse_repeats_ = false;
  bool repeated_ = false;
};

}  // namespace corvane::schema::json_read
