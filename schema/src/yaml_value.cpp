// The value of a YAML document, built from the reader's node tree through the sinks that the JSON
// readers fill, so a description goes from YAML to its tree without another copy in between.

#include "corvane/schema/yaml_value.hpp"

#include <libfyaml.h>

#include <new>
#include <type_traits>

#include "json_sink.hpp"
#include "json_tree_builder.hpp"
#include "node_tree.hpp"
#include "yaml_scalar.hpp"

namespace corvane::schema {

namespace {

using detail::Node;
using detail::NodeKind;
using detail::NodeTree;
using detail::ScalarStyle;

// Turns the flat node tree into a value by driving a sink, which decides what values and keys are.
// An explicit stack holds the open containers: place starts a node, deliver hands a finished value
// to its parent, and the first failure is kept in error_ and ends the build. The tree and the sink
// are held by reference and must outlive the builder.
template <class Sink>
class ValueBuilder {
 public:
  using Value = typename Sink::Value;
  using Key = decltype(std::declval<Sink&>().key(std::string_view()));

  ValueBuilder(const NodeTree& tree, Sink& sink) : t_(tree), sink_(sink), budget_(tree) {}

  // Walks the tree from its root without recursion; aliases are walked where they stand.
  Result<Value> build() {
    if (t_.nodes.empty()) return sink_.null();
    Value root{};
    // A scalar root is written straight into root and the loop is skipped; a container root leaves
    // a frame on the stack.
    if (!place(0, root)) return err(std::move(error_));
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next >= f.end) {
        // Taken before the pop, so the sink gets the same depth here as at the matching begin
        // call.
        const std::size_t depth = stack_.size();
        Value done = f.mapping ? sink_.end_object(depth) : sink_.end_array(depth);
        // The finished frame must go first, because deliver takes the top of the stack as the
        // parent.
        stack_.pop_back();
        if (!deliver(std::move(done), root)) return err(std::move(error_));
        continue;
      }
      std::size_t at = f.next;
      if (f.mapping && !f.has_key) {
        std::size_t value = t_.next(at);
        // Moves on to the value, which follows its key as the next sibling, before the key itself
        // is handled.
        f.next = value;
        std::size_t k = resolve(at);
        if (k == kFailed) return err(std::move(error_));
        const Node& kn = t_.nodes[k];
        // An alias may serve as a key when its target is a scalar. Errors are placed at the alias,
        // not at its target.
        if (kn.kind != NodeKind::Scalar) {
          fail(at, "a mapping key must be a scalar");
          return err(std::move(error_));
        }
        if (!budget_.take(kn.b)) {
          fail(at, budget_.message());
          return err(std::move(error_));
        }
        // Keys skip type resolution, so a plain 1 or true used as a key stays text.
        f.key = sink_.key(t_.scalar(kn));
        f.has_key = true;
        continue;
      }
      // Must come before place, which may push a frame; the stack can then reallocate and leave f
      // dangling.
      f.next = t_.next(at);
      Value v{};
      if (!place(at, v)) return err(std::move(error_));
      // When place opened a container there is no value yet; it is delivered once its frame runs
      // out of children.
      if (!pending_) {
        if (!deliver(std::move(v), root)) return err(std::move(error_));
      }
    }
    return root;
  }

 private:
  static constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

  // An open container. next and end are node indices; under an alias they span the target's
  // children, so a shared subtree is walked again at each use.
  struct Frame {
    bool mapping = false;
    bool has_key = false;
    std::size_t next = 0;  // the next child in the tree
    std::size_t end = 0;   // past the last child
    Key key{};
  };

  // The node an index stands for (an alias's target), counted against the alias bound.
  std::size_t resolve(std::size_t i) {
    if (!budget_.visit()) {
      fail(i, budget_.message());
      return kFailed;
    }
    const Node& n = t_.nodes[i];
    return n.kind == NodeKind::Alias ? static_cast<std::size_t>(n.a) : i;
  }

  // Builds a scalar into out, or opens a container (pending_ set) whose value comes when it ends.
  bool place(std::size_t at, Value& out) {
    // Cleared on each call, since an earlier container leaves it set.
    pending_ = false;
    std::size_t r = resolve(at);
    if (r == kFailed) return false;
    const Node& n = t_.nodes[r];
    if (n.kind == NodeKind::Scalar) {
      std::string_view s = t_.scalar(n);
      if (!budget_.take(s.size())) return fail(at, budget_.message());
      out = scalar(n, s);
      return true;
    }
    // Checked before the push, so the stack never exceeds the limit. Containers reached through an
    // alias count as well.
    if (stack_.size() >= detail::kMaxYamlDepth) {
      return fail(at, "nesting deeper than " + std::to_string(detail::kMaxYamlDepth) + " levels");
    }
    Frame f;
    f.mapping = n.kind == NodeKind::Mapping;
    // A container's children start right after it in the tree, and n.a is the index past the last
    // one.
    f.next = r + 1;
    f.end = static_cast<std::size_t>(n.a);
    stack_.push_back(std::move(f));
    if (stack_.back().mapping) {
      sink_.begin_object(stack_.size());
    } else {
      sink_.begin_array(stack_.size());
    }
    pending_ = true;
    return true;
  }

  Value scalar(const Node& n, std::string_view s) {
    // Only plain scalars are typed; a quoted '12' or 'true' stays a string.
    if (n.style != ScalarStyle::Plain) return sink_.string(s);
    detail::CoreType type = detail::core_type(s);
    switch (type) {
      case detail::CoreType::Null:
        return sink_.null();
      case detail::CoreType::Bool:
        // The first letter decides, because core_type accepts only spellings of true and false
        // here.
        return sink_.boolean(s[0] == 't' || s[0] == 'T');
      case detail::CoreType::Int:
      case detail::CoreType::Float: {
        json_read::Number number;
        if (detail::core_number(s, type, number)) return sink_.number(number);
        // An oversized 0o or 0x integer leaves the switch and is kept as a string.
        break;
      }
      case detail::CoreType::Str:
        break;
    }
    return sink_.string(s);
  }

  // Hands a finished value to its parent, or keeps it as the root.
  bool deliver(Value v, Value& root) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& parent = stack_.back();
    if (parent.mapping) {
      sink_.member(stack_.size(), std::move(parent.key), std::move(v));
      parent.key = Key{};
      // The next child of this mapping is then read as a key again.
      parent.has_key = false;
    } else {
      sink_.item(stack_.size(), std::move(v));
    }
    return true;
  }

  // Returns false so that place can return its result directly. The position is that of the node
  // as it stands in the text, even for an alias.
  bool fail(std::size_t at, const std::string& message) {
    const Node& n = t_.nodes[at];
    error_ = message + detail::position_suffix(n.line, n.column);
    return false;
  }

  const NodeTree& t_;
  Sink& sink_;
  detail::AliasBudget budget_;
  std::vector<Frame> stack_;
  bool pending_ = false;
  std::string error_;
};

// Parses, builds and finishes inside one try block, so running out of memory in any of the three
// becomes an error result. The tree is a local that lives until the builder is done.
template <class Out, class Sink, class Finish>
Result<Out> read(std::string_view text, Sink& sink, Finish&& finish) {
  try {
    auto tree = detail::parse_yaml_tree(text);
    if (!tree) return err(std::move(tree.error()));
    ValueBuilder<Sink> builder(*tree, sink);
    auto value = builder.build();
    if (!value) return err(std::move(value.error()));
    return finish(std::move(value).value());
  } catch (const std::bad_alloc&) {
    return err(std::string("out of memory while reading the YAML text"));
  }
}

}  // namespace

Result<Json> json_from_yaml(std::string_view text) {
  json_read::JsonSink sink;
  return read<Json>(text, sink, [](Json v) { return v; });
}

Result<JsonTree> json_tree_from_yaml(std::string_view text) {
  TreeBuilder b;
  // The builder has to be started before read feeds it. Its tree is moved out in the finishing
  // step, which runs only after a successful build.
  b.start(text.size(), true);
  return read<JsonTree>(text, b, [&](JsonTreeNode root) {
    b.finish(root);
    return std::move(b.tree);
  });
}

std::string yaml_library_version_text() { return std::string("libfyaml ") + fy_library_version(); }

}  // namespace corvane::schema
