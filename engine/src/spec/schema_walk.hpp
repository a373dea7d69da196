#pragma once

// The schema walkers behind body fields and example bodies, and the JSON text of the records they
// and the resolver make: shared by the files of the resolver, not by its callers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/engine/spec.hpp"

namespace corvane::engine {

// JSON text of the records, keys in field order.
void append_json(std::string& out, const FieldDoc& field);
void append_json(std::string& out, const TagDoc& tag);
void append_json(std::string& out, const ParamDoc& param);
void append_json(std::string& out, const BodyDoc& body);
void append_json(std::string& out, const ResponseDoc& response);
void append_json(std::string& out, const ResolvedEndpoint& endpoint);

// Schema walkers. A walker called at this depth, or with its budget spent, returns its stop
// value ("object" without children, no fields, null).

inline constexpr std::size_t kMaxSchemaDepth = 7;

// Walker calls allowed for one document, and for one top call within it. Real descriptions use a
// small part of either (Microsoft Graph, 22,361 operations: about half a million in all, a few
// thousand for its largest body); they stop the few kilobytes of mutually referring wide schemas
// that would otherwise expand to billions of fields within the depth limit.
struct WalkBudget {
  static constexpr std::size_t kPerWalk = 250'000;
  std::size_t remaining;
  static WalkBudget for_operations(std::size_t operations) {
    return {4'000'000 + 500 * operations};
  }
};

// The references being expanded above the current schema (views into the document, which
// outlives the walk), and the budget of the walk.
class RefStack {
 public:
  RefStack() = default;
  explicit RefStack(WalkBudget& budget) : budget_(&budget) {}
  bool contains(std::string_view reference) const;
  void push(std::string_view reference) { refs_.push_back(reference); }
  void pop() { refs_.pop_back(); }
  bool empty() const { return refs_.empty(); }
  std::size_t size() const { return refs_.size(); }
  // Spends one walker call; false once a budget is used up (a stack without one is unbounded).
  bool spend() {
    if (budget_ == nullptr) return true;
    if (budget_->remaining == 0 || walk_remaining_ == 0) return false;
    --budget_->remaining;
    --walk_remaining_;
    return true;
  }

 private:
  std::vector<std::string_view> refs_;
  WalkBudget* budget_ = nullptr;
  std::size_t walk_remaining_ = WalkBudget::kPerWalk;
};

// Follows a local "#/..." pointer (objects only, "~1" and "~0" unescaped).
JsonView find_ref(JsonView root, std::string_view reference);
std::optional<Json> resolve_ref(JsonView root, std::string_view reference);

std::optional<std::string> field_description(JsonView root, JsonView schema);
std::pair<std::string, std::vector<FieldDoc>> type_and_children(JsonView root, JsonView schema,
                                                                std::size_t depth, RefStack& refs);
std::vector<FieldDoc> fields_from_schema(JsonView root, JsonView schema, std::size_t depth,
                                         RefStack& refs);
Json example_from_schema(JsonView root, JsonView schema, std::size_t depth, RefStack& refs);

// The fixed address that examples use for the "email" format.
inline constexpr std::string_view kExampleEmail = "user@example.com";

}  // namespace corvane::engine
