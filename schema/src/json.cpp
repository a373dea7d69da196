// The JSON value: construction, member access and comparison.

#include "corvane/schema/json.hpp"

#include <algorithm>
#include <limits>

namespace corvane::schema {

// Lookups use binary search, so the members must be sorted and unique before they are stored.
Json Json::object(std::vector<JsonMember> members) {
  normalize_members(members);
  Json j;
  j.v_ = std::move(members);
  return j;
}

// Elements of an initializer list are const, so the values are copied. If a key is given twice,
// the later one wins.
Json Json::object(std::initializer_list<std::pair<std::string_view, Json>> members) {
  std::vector<JsonMember> list;
  list.reserve(members.size());
  for (const auto& [k, v] : members) list.push_back(JsonMember{std::string(k), v});
  return object(std::move(list));
}

// Takes the signed form whenever it fits: 9223372036854775807 becomes Int, 9223372036854775808
// becomes UInt.
void Json::set_unsigned(unsigned long long u) {
  if (u <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    v_ = static_cast<std::int64_t>(u);
  } else {
    v_ = static_cast<std::uint64_t>(u);
  }
}

// Integers beyond 2^53 may be rounded; a value that is not a number gives 0.0.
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
  // lower_bound stops at the first key not less than the one sought: among "a" and "c", a search
  // for "b" lands on "c".
  if (it == obj.end() || it->key != key) return nullptr;
  return &it->value;
}

Json* Json::find(std::string_view key) {
  return const_cast<Json*>(static_cast<const Json*>(this)->find(key));
}

// Does not test for an object as find and erase do, so the caller must already have one. The
// returned reference lasts only until members are next added or removed.
Json& Json::set(std::string_view key, Json value) {
  auto& obj = as_object();
  auto it = std::lower_bound(obj.begin(), obj.end(), key, KeyLess{});
  if (it != obj.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  // Inserting at the lower bound keeps the members sorted.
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

// Counts elements or members; a string gives 0, like the other scalars.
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

// Members are kept sorted by key, so the order in which they were given does not affect equality.
bool operator==(const Json& a, const Json& b) { return a.v_ == b.v_; }

void normalize_members(std::vector<JsonMember>& members) {
  auto less = [](const JsonMember& x, const JsonMember& y) { return x.key < y.key; };
  if (std::is_sorted(members.begin(), members.end(), less)) {
    // is_sorted also accepts equal neighbours, so repeated keys have to be looked for separately.
    bool unique = std::adjacent_find(members.begin(), members.end(),
                                     [](const auto& x, const auto& y) { return x.key == y.key; }) ==
                  members.end();
    if (unique) return;
  } else if (members.size() <= 32) {
    // Insertion sort: stable, and no temporary buffer for the many small objects.
    for (std::size_t i = 1; i < members.size(); ++i) {
      // The strict comparison never moves a member past an equal key, which keeps repeats in
      // document order.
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
    // For the sorted keys a, b, b the first b is skipped and the second moves into slot 1, leaving
    // two members.
    if (i + 1 < members.size() && members[i].key == members[i + 1].key) continue;
    // The test avoids moving a member onto itself while nothing has been dropped yet.
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}

}  // namespace corvane::schema
