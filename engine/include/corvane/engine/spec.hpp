#pragma once

// API descriptions: fetching the text, reading it into the JSON value model, and resolving the
// document into endpoints with their documentation.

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
  // The operation's key in the description's paths, as written ("/pets/{petId}").
  std::string path;
  // Identifies the endpoint within its description: method, a space, and the request URL. The
  // interface keys its lists, tabs and spec copies by it.
  std::string id;
  // The provider the operation's security scheme asks for, pre-filled for saving the endpoint
  // into a collection (placeholders for its secret values), or why there is none.
  std::optional<schema::AuthProvider> authProvider;
  std::optional<std::string> authNote;
  bool operator==(const ResolvedEndpoint&) const = default;
};

struct ResolvedSpec {
  std::vector<TagDoc> tags;
  std::vector<ResolvedEndpoint> endpoints;
  bool operator==(const ResolvedSpec&) const = default;
};

// JSON text of a resolved description, keys in field order.
void append_json(std::string& out, const ResolvedSpec& spec);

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
  // Cancelling it ends a fetch over HTTP at once (a file is read to its end).
  CancelToken cancel;
  // Descriptions behind a proxy or a private CA load with the same settings as requests.
  NetworkSettings network;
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
// The same, written straight to JSON text one endpoint at a time, so that the records of a large
// description never all exist at once. Appends nothing on failure.
schema::Result<schema::Unit, EngineError> append_resolved_spec_json(std::string& out,
                                                                    JsonView document);
schema::Result<schema::Unit, EngineError> append_resolved_spec_json(std::string& out,
                                                                    const Json& document);

}  // namespace corvane::engine
