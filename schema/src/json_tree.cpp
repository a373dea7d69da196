/*
 * Parses JSON into a flat tree, one list of nodes and one buffer of string bytes, then reads it
 * through views or writes it back as text. A container node holds the index of its first child and
 * a string node the offset of its bytes, so a view needs only the two base pointers and an index,
 * and must not outlive the tree. Parsing tries simdjson's DOM first and takes over its string
 * buffer; whatever that route refuses is read again through On-Demand, which copies strings and
 * words the errors. TreeBuilder appends children before their parent, so finish comes last, adding
 * the root and recording its index.
 */
#include "corvane/schema/json_tree.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "corvane/schema/memory.hpp"
#include "json_read.hpp"
#include "json_tree_builder.hpp"

namespace corvane::schema {

using Node = JsonTreeNode;

namespace {

constexpr std::uint32_t kind_code(Json::Kind k) { return static_cast<std::uint32_t>(k); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Views

JsonView::Kind JsonView::kind() const {
  return nodes_ == nullptr ? Kind::Null : static_cast<Kind>(node().kind);
}

// Scalars share the 64-bit value field and the kind is not checked here, so the caller tests
// kind() first: as_int on a Double would return its raw bits. An Int of -1 is stored as 64 one
// bits and casts back to -1.
bool JsonView::as_bool() const { return node().value != 0; }
std::int64_t JsonView::as_int() const { return static_cast<std::int64_t>(node().value); }
std::uint64_t JsonView::as_uint() const { return node().value; }
double JsonView::as_double() const { return std::bit_cast<double>(node().value); }

std::string_view JsonView::as_string() const {
  const Node& n = node();
  const char* data = pool_ + n.value;
  if (n.size != JsonTree::kLongString) return {data, n.size};
  // A long string's length sits in the eight bytes before its text. That spot can have any
  // alignment, hence memcpy rather than a cast pointer.
  std::uint64_t length;
  std::memcpy(&length, data - sizeof length, sizeof length);
  return {data, static_cast<std::size_t>(length)};
}

std::size_t JsonView::size() const {
  if (nodes_ == nullptr) return 0;
  const Node& n = node();
  // String nodes keep their byte length in the same field, so the kind is tested to make size()
  // zero for them.
  return n.kind == kind_code(Kind::Array) || n.kind == kind_code(Kind::Object) ? n.size : 0;
}

JsonView JsonView::at(std::size_t i) const {
  return {nodes_, pool_, static_cast<std::size_t>(node().value) + i};
}

// Keys and values alternate in the node list: with the first child at 10, member 2 has its key at
// 14 and its value at 15. The index is not checked against size().
std::string_view JsonView::key_at(std::size_t i) const {
  return JsonView(nodes_, pool_, static_cast<std::size_t>(node().value) + 2 * i).as_string();
}

JsonView JsonView::value_at(std::size_t i) const {
  return {nodes_, pool_, static_cast<std::size_t>(node().value) + 2 * i + 1};
}

// Binary search, which relies on TreeBuilder::object leaving keys unique and sorted by bytes.
// Looking for "d" among a, c, e: mid 1 is less, so lo becomes 2; mid 2 is greater, so hi becomes 2
// and the search ends without a match.
JsonView JsonView::find(std::string_view key) const {
  if (!is_object()) return {};
  std::size_t lo = 0, hi = size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    std::string_view k = key_at(mid);
    if (k < key) {
      lo = mid + 1;
    } else if (k == key) {
      return value_at(mid);
    } else {
      hi = mid;
    }
  }
  return {};
}

Json JsonView::to_json() const {
  switch (kind()) {
    case Kind::Null:
      return Json();
    case Kind::Bool:
      return Json(as_bool());
    case Kind::Int:
      return Json(static_cast<long long>(as_int()));
    case Kind::UInt:
      return Json(static_cast<unsigned long long>(as_uint()));
    case Kind::Double:
      return Json(as_double());
    case Kind::String:
      return Json(as_string());
    case Kind::Array: {
      Json::Array list;
      list.reserve(size());
      for (JsonView item : items()) list.push_back(item.to_json());
      return Json(std::move(list));
    }
    case Kind::Object: {
      // Already sorted and unique: built directly rather than through Json::object.
      Json out = Json::object();
      auto& list = out.as_object();
      list.reserve(size());
      for (auto [k, v] : members()) list.push_back(JsonMember{std::string(k), v.to_json()});
      return out;
    }
  }
  return Json();
}

namespace {

// Writes into the string's own buffer through a cursor: one bounds check per value rather than
// one per character. Reserved capacity is taken a megabyte at a time, so that none of it is
// touched (and paid for in page faults) beyond what the text needs.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out), p_(out.data() + out.size()), end_(p_) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // While a Writer lives, the string is longer than its text; this cuts it back to the cursor, so
  // the caller must not read the string earlier.
  ~Writer() { out_.resize(static_cast<std::size_t>(p_ - out_.data())); }

  void put(char c) {
    ensure(1);
    *p_++ = c;
  }
  void put(std::string_view s) {
    ensure(s.size());
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void string(std::string_view s) {
    ensure(s.size() * 6 + 18);
    *p_++ = '"';
#ifdef __SSE2__
    // Most strings are short and clean: one load, one check, one store. A tree's string storage
    // keeps 16 readable bytes after the start of every string.
    if (s.size() <= 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
      // SSE2 has no unsigned byte comparison, so the maximum stands in: 0x0A is raised to 0x1F and
      // matches, while 0x41 and 0xC3 stay above it and do not.
      __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
      __m128i special = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                     _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, special)));
      // Bytes loaded after the string's end may hold anything, so only its own bits count: three
      // characters give the mask 0b111.
      if ((mask & ((1u << s.size()) - 1)) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p_), x);
        p_ += s.size();
        *p_++ = '"';
        return;
      }
    }
#endif
    p_ = escape_json_into(p_, s);
    *p_++ = '"';
  }

  void value(JsonView v) {
    switch (v.kind()) {
      case Json::Kind::Array: {
        put('[');
        for (std::size_t i = 0, n = v.size(); i < n; ++i) {
          if (i > 0) put(',');
          value(v.at(i));
        }
        put(']');
        return;
      }
      case Json::Kind::Object: {
        put('{');
        for (std::size_t i = 0, n = v.size(); i < n; ++i) {
          if (i > 0) put(',');
          string(v.key_at(i));
          put(':');
          value(v.value_at(i));
        }
        put('}');
        return;
      }
      case Json::Kind::String:
        string(v.as_string());
        return;
      case Json::Kind::Null:
        put("null");
        return;
      case Json::Kind::Bool:
        put(v.as_bool() ? "true" : "false");
        return;
      case Json::Kind::Int: {
        // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run
        // out of room and its error code is not looked at.
        ensure(24);
        p_ = std::to_chars(p_, p_ + 24, v.as_int()).ptr;
        return;
      }
      case Json::Kind::UInt: {
        ensure(24);
        p_ = std::to_chars(p_, p_ + 24, v.as_uint()).ptr;
        return;
      }
      case Json::Kind::Double:
        put(json_number_text(v.as_double()));
        return;
    }
  }

 private:
  void ensure(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
  }
  void grow(std::size_t n) {
    std::size_t used = static_cast<std::size_t>(p_ - out_.data());
    std::size_t want = used + n;
    // With capacity 1000, 990 used and 50 more needed, want is 1040, beyond the capacity, so the
    // size becomes 2000. When the capacity suffices, the size stops at it or a megabyte past the
    // used part, but never below want.
    std::size_t size = std::max(want, std::min(out_.capacity(), used + (std::size_t{1} << 20)));
    if (size > out_.capacity()) size = std::max(want, out_.capacity() * 2);
    out_.resize(size);
    // The resize may have moved the buffer, so both pointers are rebuilt from the saved offset.
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* p_;
  char* end_;
};

}  // namespace

void append_json(std::string& out, JsonView v) {
  Writer w(out);
  w.value(v);
}

JsonTree::JsonTree() : nodes_{Node{kind_code(Json::Kind::Null), 0, 0}}, root_(0) {}

namespace {

Result<JsonTree> parse_tree(std::string_view text, bool padded);

}  // namespace

Result<JsonTree> JsonTree::parse(std::string_view text) { return parse_tree(text, false); }

Result<JsonTree> JsonTree::parse_in_place(std::string& text) {
  if (text.capacity() - text.size() < simdjson::SIMDJSON_PADDING) {
    text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  }
  // The view is formed only here, after the reserve that may move the text.
  return parse_tree(text, true);
}

namespace {

Result<JsonTree> parse_tree(std::string_view text, bool padded) {
  {
    // The DOM reads integers below the 64-bit range as errors where parse_json takes doubles;
    // whatever it refuses, the reader of parse_json decides, with its messages.
    simdjson::dom::parser parser(text.size() + 1);
    if (!parser.allocate(text.size() + 1, kMaxJsonDepth + 2)) {
      // The parser's buffers are sized for the worst case and filled in part; a hint for the
      // part that is filled.
      std::size_t capacity = text.size() + 1;
      prefer_huge_pages(parser.doc.tape.get(), (capacity + 3) * sizeof(std::uint64_t));
      prefer_huge_pages(parser.doc.string_buf.get(), 5 * capacity / 3);
      prefer_huge_pages(parser.implementation->structural_indexes.get(),
                        capacity * sizeof(std::uint32_t));
      simdjson::dom::element root;
      if (!parser.parse(text.data(), text.size(), !padded).get(root)) {
        TreeBuilder b;
        b.start(text.size(), false);
        // The buffer's size as the parser allocates it; any string outside it sends the text to
        // the other reader.
        b.adopt(parser.doc.string_buf, 5 * capacity / 3 + simdjson::SIMDJSON_PADDING);
        Node node;
        if (b.build_dom(root, node, 1)) {
          // Must run before the parser goes out of scope, as it still owns the buffer. Moving
          // ownership leaves the bytes in place, so the recorded offsets stay right.
          b.take_adopted();
          b.finish(node);
          return std::move(b.tree);
        }
      }
    }
  }
  // A fresh builder, so nodes from a DOM pass that stopped halfway are not mixed in.
  TreeBuilder b;
  b.start(text.size(), true);
  json_read::Walker<TreeBuilder> walker(b);
  auto root = json_read::read_one<json_read::Walker<TreeBuilder>, Node>(text, walker);
  if (!root) return err(std::move(root.error()));
  b.finish(root.value());
  return std::move(b.tree);
}

}  // namespace

JsonTree JsonTree::from(const Json& value) {
  TreeBuilder b;
  // Drops the null node that a default tree starts with; finish sets the root's index anew.
  b.tree.nodes_.clear();
  Node root = b.from(value);
  b.finish(root);
  return std::move(b.tree);
}

std::size_t JsonTree::memory_size() const {
  return nodes_.capacity() * sizeof(Node) + pool_.capacity() + (adopted_ ? adopted_size_ : 0);
}

}  // namespace corvane::schema
