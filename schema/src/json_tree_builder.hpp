#pragma once

// Builds a JsonTree: from simdjson's DOM, as the sink of json_read::Walker, or from a Json value.

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "corvane/schema/json_tree.hpp"
#include "corvane/schema/memory.hpp"
#include "json_read.hpp"

namespace corvane::schema {

// Building. Children are gathered in scratch lists kept per depth and appended as one block when
// their parent ends, so a node's children are contiguous and the parent follows them.

struct TreeBuilder {
  using Node = JsonTreeNode;
  static constexpr std::uint32_t kind_code(Json::Kind k) { return static_cast<std::uint32_t>(k); }

  JsonTree tree;
  simdjson::error_code error = simdjson::SUCCESS;

  struct Pair {
    Node key;
    Node value;
  };

  Node string(std::string_view s) {
    std::vector<char>& pool = tree.pool_;
    Node n{kind_code(Json::Kind::String), 0, 0};
    if (s.size() >= JsonTree::kLongString) {
      std::uint64_t length = s.size();
      const auto* bytes = reinterpret_cast<const char*>(&length);
      pool.insert(pool.end(), bytes, bytes + sizeof length);
      n.size = JsonTree::kLongString;
    } else {
      n.size = static_cast<std::uint32_t>(s.size());
    }
    n.value = pool.size();
    pool.insert(pool.end(), s.begin(), s.end());
    return n;
  }

  // A string the tree will own through adopt(): recorded where it is.
  bool adopted_string(std::string_view s, Node& n) const {
    if (s.data() < adopted_ || s.data() + s.size() > adopted_ + adopted_size_) return false;
    n = Node{kind_code(Json::Kind::String), static_cast<std::uint32_t>(s.size()),
             static_cast<std::uint64_t>(s.data() - adopted_)};
    return true;
  }

  const char* strings() const { return adopted_ != nullptr ? adopted_ : tree.pool_.data(); }

  std::string_view text_of(const Node& n) const {
    const char* data = strings() + n.value;
    if (n.size != JsonTree::kLongString) return {data, n.size};
    std::uint64_t length;
    std::memcpy(&length, data - sizeof length, sizeof length);
    return {data, static_cast<std::size_t>(length)};
  }

  static Node scalar(Json::Kind k, std::uint64_t bits) { return Node{kind_code(k), 0, bits}; }

  Node array(const std::vector<Node>& items) {
    Node n{kind_code(Json::Kind::Array), count(items.size()), tree.nodes_.size()};
    tree.nodes_.insert(tree.nodes_.end(), items.begin(), items.end());
    return n;
  }

  // Sorts by key bytes, keeps the last of equal keys, and appends the members.
  Node object(std::vector<Pair>& members) {
    auto less = [this](const Pair& a, const Pair& b) {
      std::string_view x = text_of(a.key), y = text_of(b.key);
      // Most neighbouring keys differ in their first byte.
      if (!x.empty() && !y.empty() && x[0] != y[0]) {
        return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
      }
      return x < y;
    };
    bool strictly_sorted = true;
    for (std::size_t i = 1; i < members.size() && strictly_sorted; ++i) {
      strictly_sorted = less(members[i - 1], members[i]);
    }
    if (!strictly_sorted && members.size() <= 32) {
      // Insertion sort: stable, and no temporary buffer for the many small objects.
      for (std::size_t i = 1; i < members.size(); ++i) {
        if (!less(members[i], members[i - 1])) continue;
        Pair m = members[i];
        std::size_t j = i;
        for (; j > 0 && less(m, members[j - 1]); --j) members[j] = members[j - 1];
        members[j] = m;
      }
    } else if (!strictly_sorted) {
      std::stable_sort(members.begin(), members.end(), less);
    }
    if (!strictly_sorted) {
      std::size_t out = 0;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && text_of(members[i].key) == text_of(members[i + 1].key))
          continue;
        members[out++] = members[i];
      }
      members.resize(out);
    }
    Node n{kind_code(Json::Kind::Object), count(members.size()), tree.nodes_.size()};
    for (const Pair& p : members) {
      tree.nodes_.push_back(p.key);
      tree.nodes_.push_back(p.value);
    }
    return n;
  }

  static std::uint32_t count(std::size_t n) {
    // Four thousand million children would need far more memory than any machine has.
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFFu));
  }

  void start(std::size_t text_size, bool copy_strings) {
    tree.nodes_.clear();
    // Unescaped strings never outgrow their source text, and real documents have about one node
    // per 10 to 15 bytes: growing would copy.
    tree.nodes_.reserve(text_size / 8 + 16);
    prefer_huge_pages(tree.nodes_.data(), tree.nodes_.capacity() * sizeof(Node));
    if (copy_strings) {
      tree.pool_.reserve(text_size);
      prefer_huge_pages(tree.pool_.data(), tree.pool_.capacity());
    }
  }

  // Takes the DOM's string buffer, where every string and key of the document already is:
  // nothing is copied.
  void adopt(std::unique_ptr<std::uint8_t[]>& buffer, std::size_t size) {
    adopted_ = reinterpret_cast<const char*>(buffer.get());
    adopted_size_ = size;
    adopted_buffer_ = &buffer;
  }
  void take_adopted() {
    tree.adopted_ = std::move(*adopted_buffer_);
    tree.adopted_size_ = adopted_size_;
  }

  void finish(const Node& root) {
    // The writer reads 16 bytes from the start of short strings.
    tree.pool_.reserve(tree.pool_.size() + 16);
    tree.root_ = tree.nodes_.size();
    // Capacity reserved beyond the end is never touched, so it costs address space, not memory.
    tree.nodes_.push_back(root);
  }

  // From a Json value.
  Node from(const Json& v) {
    switch (v.kind()) {
      case Json::Kind::Null:
        return scalar(Json::Kind::Null, 0);
      case Json::Kind::Bool:
        return scalar(Json::Kind::Bool, v.as_bool() ? 1 : 0);
      case Json::Kind::Int:
        return scalar(Json::Kind::Int, static_cast<std::uint64_t>(v.as_int()));
      case Json::Kind::UInt:
        return scalar(Json::Kind::UInt, v.as_uint());
      case Json::Kind::Double:
        return scalar(Json::Kind::Double, std::bit_cast<std::uint64_t>(v.as_double()));
      case Json::Kind::String:
        return string(v.as_string());
      case Json::Kind::Array: {
        std::vector<Node> items;
        items.reserve(v.as_array().size());
        for (const Json& item : v.as_array()) items.push_back(from(item));
        return array(items);
      }
      case Json::Kind::Object: {
        std::vector<Pair> members;
        members.reserve(v.as_object().size());
        for (const JsonMember& m : v.as_object()) {
          Node key = string(m.key);
          members.push_back(Pair{key, from(m.value)});
        }
        return object(members);
      }
    }
    return scalar(Json::Kind::Null, 0);
  }

  // The sink of json_read::Walker, for texts the DOM refuses.
  using Value = Node;
  Node null() { return scalar(Json::Kind::Null, 0); }
  Node boolean(bool b) { return scalar(Json::Kind::Bool, b ? 1 : 0); }
  Node number(const json_read::Number& n) {
    switch (n.kind) {
      case Json::Kind::Int:
        return scalar(n.kind, static_cast<std::uint64_t>(n.i));
      case Json::Kind::UInt:
        return scalar(n.kind, n.u);
      default:
        return scalar(Json::Kind::Double, std::bit_cast<std::uint64_t>(n.d));
    }
  }
  Node key(std::string_view k) { return string(k); }
  void begin_object(std::size_t depth) { scratch(pair_scratch_, depth).clear(); }
  void member(std::size_t depth, Node key, Node value) {
    pair_scratch_[depth].push_back(Pair{key, value});
  }
  Node end_object(std::size_t depth) { return object(pair_scratch_[depth]); }
  void begin_array(std::size_t depth) { scratch(item_scratch_, depth).clear(); }
  void item(std::size_t depth, Node value) { item_scratch_[depth].push_back(value); }
  Node end_array(std::size_t depth) { return array(item_scratch_[depth]); }

  // From simdjson's DOM, whose parse runs the best kernels of this processor. (On-Demand's are
  // picked when compiling, for the oldest processors of the architecture.)
  bool build_dom(simdjson::dom::element v, Node& out, std::size_t depth) {
    using simdjson::dom::element_type;
    if (depth > kMaxJsonDepth) return fail(simdjson::DEPTH_ERROR);
    switch (v.type()) {
      case element_type::OBJECT: {
        begin_object(depth);
        for (auto field : simdjson::dom::object(v)) {
          Node key_node;
          if (!adopted_string(field.key, key_node)) return fail(simdjson::UNEXPECTED_ERROR);
          Node value;
          if (!build_dom(field.value, value, depth + 1)) return false;
          member(depth, key_node, value);
        }
        out = end_object(depth);
        return true;
      }
      case element_type::ARRAY: {
        begin_array(depth);
        for (auto item : simdjson::dom::array(v)) {
          Node value;
          if (!build_dom(item, value, depth + 1)) return false;
          this->item(depth, value);
        }
        out = end_array(depth);
        return true;
      }
      case element_type::STRING:
        if (!adopted_string(std::string_view(v), out)) return fail(simdjson::UNEXPECTED_ERROR);
        return true;
      case element_type::INT64: {
        std::int64_t i = int64_t(v);
        out = scalar(Json::Kind::Int, static_cast<std::uint64_t>(i));
        return true;
      }
      case element_type::UINT64: {
        std::uint64_t u = uint64_t(v);
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          out = scalar(Json::Kind::Int, u);
        } else {
          out = scalar(Json::Kind::UInt, u);
        }
        return true;
      }
      case element_type::DOUBLE:
        out = scalar(Json::Kind::Double, std::bit_cast<std::uint64_t>(double(v)));
        return true;
      case element_type::BOOL:
        out = scalar(Json::Kind::Bool, bool(v) ? 1 : 0);
        return true;
      case element_type::NULL_VALUE:
        out = scalar(Json::Kind::Null, 0);
        return true;
    }
    return fail(simdjson::INCORRECT_TYPE);
  }

  bool fail(simdjson::error_code e) {
    if (error == simdjson::SUCCESS) error = e;
    return false;
  }

 private:
  template <class List>
  static List& scratch(std::deque<List>& lists, std::size_t depth) {
    if (lists.size() <= depth) lists.resize(depth + 1);
    return lists[depth];
  }

  const char* adopted_ = nullptr;
  std::size_t adopted_size_ = 0;
  std::unique_ptr<std::uint8_t[]>* adopted_buffer_ = nullptr;
  // Deques, so that a deeper level growing the list keeps references to shallower ones valid.
  std::deque<std::vector<Pair>> pair_scratch_;
  std::deque<std::vector<Node>> item_scratch_;
};

}  // namespace corvane::schema
