#pragma once

// A compact tree of a parsed YAML document (or of a JSON value) that the collection decoder walks.
// Nodes sit in one vector in document order, so a node's first child is the next node and a
// container records where its subtree ends; nothing is recursive, not even destruction.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/schema/json.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::schema::detail {

enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping, Alias };

// Plain and Quoted come from YAML (block scalars count as quoted); a JSON string is Quoted and the
// other JSON scalars keep their own kind so the JSON form can be strict about types.
enum class ScalarStyle : std::uint8_t { Plain, Quoted, JsonNull, JsonBool, JsonNumber };

struct Node {
  NodeKind kind = NodeKind::Scalar;
  ScalarStyle style = ScalarStyle::Plain;
  std::uint32_t line = 0;    // 1-based; 0 when unknown
  std::uint32_t column = 0;  // 1-based
  std::uint64_t a = 0;  // scalar: text offset; container: index past its subtree; alias: target
  std::uint64_t b = 0;  // scalar: text length; container: number of child nodes
};

struct NodeTree {
  std::vector<Node> nodes;
  std::string text;  // all scalar texts, back to back
  std::uint64_t alias_count = 0;

  std::string_view scalar(const Node& n) const {
    return std::string_view(text.data() + n.a, static_cast<std::size_t>(n.b));
  }
  // Index of the node after the subtree starting at i.
  std::size_t next(std::size_t i) const {
    const Node& n = nodes[i];
    return (n.kind == NodeKind::Sequence || n.kind == NodeKind::Mapping)
               ? static_cast<std::size_t>(n.a)
               : i + 1;
  }
};

// Deepest nesting of sequences and mappings the YAML reader accepts, aliases expanded.
inline constexpr std::size_t kMaxYamlDepth = kMaxJsonDepth;

// Parses at most one YAML document; a text without one (empty, or only comments) gives a tree
// without nodes. Errors carry the parser's message and position.
Result<NodeTree> parse_yaml_tree(std::string_view text);

// How far aliases may expand a document: nodes visited and scalar bytes taken, counted by every
// walk that follows aliases. Far above real use, so alias bombs fail fast.
class AliasBudget {
 public:
  explicit AliasBudget(const NodeTree& tree)
      : max_nodes_(2 * static_cast<std::uint64_t>(tree.nodes.size()) + 1'000'000),
        max_bytes_(2 * static_cast<std::uint64_t>(tree.text.size()) + (64u << 20)) {}
  // False once a bound is passed.
  bool visit() { return ++nodes_ <= max_nodes_; }
  bool take(std::uint64_t bytes) { return (bytes_ += bytes) <= max_bytes_; }
  std::string message() const;

 private:
  std::uint64_t nodes_ = 0, bytes_ = 0;
  std::uint64_t max_nodes_, max_bytes_;
};

// The same tree shape built from a JSON value (no positions, no aliases).
NodeTree tree_from_json(const Json& value);

// " at line L column C", or nothing when the position is unknown.
std::string position_suffix(std::uint32_t line, std::uint32_t column);

}  // namespace corvane::schema::detail
