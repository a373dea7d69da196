#pragma once

// API descriptions: fetching the text, reading it into the JSON value model, resolving the
// document into endpoints with their documentation, and the schema walkers behind the body fields
// and example bodies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/engine/error.hpp"
#include "corvane/engine/http_client.hpp"
#include "corvane/schema/collection.hpp"
#include "corvane/schema/json.hpp"
#include "corvane/schema/json_tree.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::engine {

using schema::Json;
using schema::JsonTree;
using schema::JsonView;

// ---------------------------------------------------------------------------------------------
// Documentation records. Their JSON keys come in the order of the fields below, and an absent
// optional is written as null.

struct FieldDoc {
  std::string name;
  std::string schemaType;
  bool required = false;
  std::optional<std::string> description;
  std::vector<FieldDoc> children;
  bool operator==(const FieldDoc&) const = default;
};

struct TagDoc {
  std::string name;
  std::optional<std::string> description;
  bool operator==(const TagDoc&) const = default;
};

struct ParamDoc {
  std::string name;
  std::string location;
  bool required = false;
  std::optional<std::string> schemaType;
  std::optional<std::string> description;
  bool operator==(const ParamDoc&) const = default;
};

struct BodyDoc {
  std::string contentType;
  bool required = false;
  std::optional<std::string> description;
  std::vector<FieldDoc> fields;
  bool operator==(const BodyDoc&) const = default;
};

struct ResponseDoc {
  std::string status;
  std::optional<std::string> description;
  std::optional<std::string> contentType;
  bool operator==(const ResponseDoc&) const = default;
};

struct ResolvedEndpoint {
  schema::Request request;
  std::optional<std::string> tag;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::vector<ParamDoc> parameters;
  std::vector<ResponseDoc> responses;
  std::optional<BodyDoc> bodyDoc;
  bool operator==(const ResolvedEndpoint&) const = default;
};

struct ResolvedSpec {
  std::vector<TagDoc> tags;
  std::vector<ResolvedEndpoint> endpoints;
  bool operator==(const ResolvedSpec&) const = default;
};

// JSON text of the records, keys in field order.
void append_json(std::string& out, const FieldDoc& field);
void append_json(std::string& out, const TagDoc& tag);
void append_json(std::string& out, const ParamDoc& param);
void append_json(std::string& out, const BodyDoc& body);
void append_json(std::string& out, const ResponseDoc& response);
void append_json(std::string& out, const ResolvedEndpoint& endpoint);
void append_json(std::string& out, const ResolvedSpec& spec);
std::string to_json_text(const ResolvedSpec& spec);

// ---------------------------------------------------------------------------------------------
// Loading

// The text of an API description: an "http://" or "https://" location (case-sensitive) is fetched
// with one GET, anything else is read as a file of UTF-8 text. Blocks until done.
schema::Result<std::string, EngineError> fetch(const std::string& location);

struct FetchOptions {
  // Validators of an earlier answer, sent as If-None-Match and If-Modified-Since.
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  // A longer text fails the fetch, so an endless body or a device cannot take all memory.
  std::uint64_t max_bytes = kDefaultMaxBodyBytes;
};

struct FetchedText {
  std::string text;
  std::uint16_t status = 0;   // of the HTTP answer; 0 for a file
  bool not_modified = false;  // the server answered 304 to the validators: no text
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};

schema::Result<FetchedText, EngineError> fetch(const std::string& location,
                                               const FetchOptions& options);

// A stable 64-bit hash of a description's text as 16 hex digits, to tell a changed text from the
// one fetched before.
std::string text_hash(std::string_view text);

// An error about a fetched text that came with a status other than 2xx says so, since the
// server's error page is what failed: "… (the server answered 404 Not Found)".
EngineError with_answer_status(EngineError error, std::uint16_t status);

// Reads a description (YAML, which includes JSON) into the JSON value model. JSON texts take a
// faster reader that gives the identical value; the errors are always the YAML reader's.
schema::Result<Json, EngineError> parse_spec_text(std::string_view text);
// The same value as a flat tree: what resolving large descriptions reads from. The text's
// capacity may grow (see JsonTree::parse_in_place).
schema::Result<JsonTree, EngineError> parse_spec_tree(std::string& text);

// ---------------------------------------------------------------------------------------------
// Resolution

// One ResolvedSpec per document; the only failure is a document without a `paths` object.
schema::Result<ResolvedSpec, EngineError> resolve_spec_document(JsonView document);
schema::Result<ResolvedSpec, EngineError> resolve_spec_document(const Json& document);
// The same, written straight to JSON text one endpoint at a time, so that the records of a large
// description never all exist at once. Appends nothing on failure.
schema::Result<schema::Unit, EngineError> append_resolved_spec_json(std::string& out,
                                                                    JsonView document);
schema::Result<schema::Unit, EngineError> append_resolved_spec_json(std::string& out,
                                                                    const Json& document);

// ---------------------------------------------------------------------------------------------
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

// The same on Json values (each call copies them into trees: for small values).
std::optional<Json> resolve_ref(const Json& root, std::string_view reference);
std::optional<std::string> field_description(const Json& root, const Json& schema);
std::pair<std::string, std::vector<FieldDoc>> type_and_children(const Json& root,
                                                                const Json& schema,
                                                                std::size_t depth, RefStack& refs);
std::vector<FieldDoc> fields_from_schema(const Json& root, const Json& schema, std::size_t depth,
                                         RefStack& refs);
Json example_from_schema(const Json& root, const Json& schema, std::size_t depth, RefStack& refs);

// The fixed address that examples use for the "email" format.
inline constexpr std::string_view kExampleEmail = "user@example.com";

}  // namespace corvane::engine
