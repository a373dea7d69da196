#pragma once

// An immutable JSON value laid out in two flat arrays: fixed-size nodes and one pool of string
// bytes. It holds the same values as Json (members sorted by key bytes, the last duplicate
// winning, the same number kinds) for documents that are read and never changed, such as API
// descriptions: building one costs a few large allocations instead of one per string and member
// list, and it takes a fraction of the memory.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "corvane/schema/json.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::schema {

class JsonTree;
class JsonView;
struct JsonMemberView;
template <class T>
class JsonRange;

struct JsonTreeNode {
  std::uint32_t kind;
  // String length (JsonTree::kLongString when it is stored in front of the bytes), item or
  // member count.
  std::uint32_t size;
  // Bool, integer or double bits, string offset in the pool, or index of the first child.
  std::uint64_t value;
};

// A handle to one value of a tree (or to nothing, when default-built or when a lookup misses).
// Valid while its tree lives; moving the tree keeps it valid.
class JsonView {
 public:
  using Kind = Json::Kind;

  JsonView() = default;
  explicit operator bool() const { return nodes_ != nullptr; }

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const {
    return kind() == Kind::Int || kind() == Kind::UInt || kind() == Kind::Double;
  }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const;
  std::int64_t as_int() const;
  std::uint64_t as_uint() const;
  double as_double() const;
  std::string_view as_string() const;

  // Items of an array, members of an object, 0 otherwise.
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Array item i (i < size()).
  JsonView at(std::size_t i) const;
  // Object member i in key order (i < size()).
  std::string_view key_at(std::size_t i) const;
  JsonView value_at(std::size_t i) const;
  // The member with this key; nothing when this is not an object or has no such key.
  JsonView find(std::string_view key) const;

  JsonMemberView member_at(std::size_t i) const;
  // The items of an array and the members of an object (empty for other kinds).
  JsonRange<JsonView> items() const;
  JsonRange<JsonMemberView> members() const;

  // A Json copy of this value (null for nothing).
  Json to_json() const;

 private:
  friend class JsonTree;
  JsonView(const JsonTreeNode* nodes, const char* pool, std::size_t index)
      : nodes_(nodes), pool_(pool), index_(index) {}
  const JsonTreeNode& node() const { return nodes_[index_]; }
  const JsonTreeNode* nodes_ = nullptr;
  const char* pool_ = nullptr;
  std::size_t index_ = 0;
};

struct JsonMemberView {
  std::string_view key;
  JsonView value;
};

template <class T>
class JsonRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;
    iterator() = default;
    iterator(JsonView v, std::size_t i) : v_(v), i_(i) {}
    T operator*() const {
      if constexpr (std::is_same_v<T, JsonMemberView>) {
        return v_.member_at(i_);
      } else {
        return v_.at(i_);
      }
    }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++i_;
      return t;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    JsonView v_;
    std::size_t i_ = 0;
  };
  JsonRange(JsonView v, std::size_t n) : v_(v), n_(n) {}
  iterator begin() const { return {v_, 0}; }
  iterator end() const { return {v_, n_}; }
  std::size_t size() const { return n_; }

 private:
  JsonView v_;
  std::size_t n_;
};

inline JsonMemberView JsonView::member_at(std::size_t i) const { return {key_at(i), value_at(i)}; }
inline JsonRange<JsonView> JsonView::items() const { return {*this, is_array() ? size() : 0}; }
inline JsonRange<JsonMemberView> JsonView::members() const {
  return {*this, is_object() ? size() : 0};
}

class JsonTree {
 public:
  JsonTree();
  JsonTree(JsonTree&&) noexcept = default;
  JsonTree& operator=(JsonTree&&) noexcept = default;
  JsonTree(const JsonTree&) = delete;
  JsonTree& operator=(const JsonTree&) = delete;

  // Parses one JSON text with exactly the rules and messages of parse_json.
  static Result<JsonTree> parse(std::string_view text);
  // The same without copying the text: its capacity may grow by the reader's padding, and the
  // bytes past its end are read but never changed.
  static Result<JsonTree> parse_in_place(std::string& text);
  static JsonTree from(const Json& value);

  JsonView root() const { return {nodes_.data(), strings(), root_}; }
  // Bytes held by the tree (nodes and strings), for memory accounting.
  std::size_t memory_size() const;

  using Node = JsonTreeNode;
  static constexpr std::uint32_t kLongString = 0xFFFFFFFFu;

 private:
  friend class JsonView;
  friend struct TreeBuilder;
  // Children of a node are contiguous: an array's items, an object's members as key node then
  // value node, in key order.
  const char* strings() const {
    return adopted_ != nullptr ? reinterpret_cast<const char*>(adopted_.get()) : pool_.data();
  }
  std::vector<Node> nodes_;
  // The strings: copied into the pool, or in a buffer taken over from the reader.
  std::vector<char> pool_;
  std::unique_ptr<std::uint8_t[]> adopted_;
  std::size_t adopted_size_ = 0;
  std::size_t root_ = 0;
};

// Compact JSON text of a value, as append_json writes the Json it equals.
void append_json(std::string& out, JsonView value);

}  // namespace corvane::schema
