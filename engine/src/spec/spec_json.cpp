// The resolved-spec records as JSON text. Keys follow the records' field order rather than the
// sorted order of the JSON value model, so they are written directly.

#include "corvane/engine/spec.hpp"
#include "spec/schema_walk.hpp"

namespace corvane::engine {

namespace {

using schema::append_json_string;

// An absent value is written as null instead of dropping its key, so a record has the same keys
// whatever it holds.
void optional_text(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    append_json_string(out, *v);
  } else {
    out += "null";
  }
}

// The item type picks the append_json overload, so one template serves each record kind. An empty
// vector gives [].
template <class T>
void list(std::string& out, const std::vector<T>& items) {
  out.push_back('[');
  bool first = true;
  for (const T& item : items) {
    // The comma goes before an item, not after it, so none is left trailing.
    if (!first) out.push_back(',');
    first = false;
    append_json(out, item);
  }
  out.push_back(']');
}

}  // namespace

// Like the other writers here, this appends one complete object and never clears the buffer, which
// is what lets records nest. The commas are part of the key fragments, so a new field must bring
// its own.
void append_json(std::string& out, const TagDoc& tag) {
  out += "{\"name\":";
  append_json_string(out, tag.name);
  out += ",\"description\":";
  optional_text(out, tag.description);
  out.push_back('}');
}

void append_json(std::string& out, const ParamDoc& p) {
  out += "{\"name\":";
  append_json_string(out, p.name);
  out += ",\"location\":";
  append_json_string(out, p.location);
  out += p.required ? ",\"required\":true" : ",\"required\":false";
  out += ",\"schemaType\":";
  optional_text(out, p.schemaType);
  out += ",\"description\":";
  optional_text(out, p.description);
  out.push_back('}');
}

// The status is written as a quoted string, "404" and not 404.
void append_json(std::string& out, const ResponseDoc& r) {
  out += "{\"status\":";
  append_json_string(out, r.status);
  out += ",\"description\":";
  optional_text(out, r.description);
  out += ",\"contentType\":";
  optional_text(out, r.contentType);
  out.push_back('}');
}

void append_json(std::string& out, const BodyDoc& b) {
  out += "{\"contentType\":";
  append_json_string(out, b.contentType);
  out += b.required ? ",\"required\":true" : ",\"required\":false";
  out += ",\"description\":";
  optional_text(out, b.description);
  out += ",\"fields\":";
  list(out, b.fields);
  out.push_back('}');
}

// Calls itself through list() for the children, so the recursion goes as deep as the field tree
// and ends at fields with "children":[].
void append_json(std::string& out, const FieldDoc& f) {
  out += "{\"name\":";
  append_json_string(out, f.name);
  out += ",\"schemaType\":";
  append_json_string(out, f.schemaType);
  out += f.required ? ",\"required\":true" : ",\"required\":false";
  out += ",\"description\":";
  optional_text(out, f.description);
  out += ",\"children\":";
  list(out, f.children);
  out.push_back('}');
}

void append_json(std::string& out, const ResolvedEndpoint& e) {
  out += "{\"request\":";
  // The writer in the schema namespace supplies the whole value, so only the key is added here.
  schema::append_json(out, e.request);
  out += ",\"tag\":";
  optional_text(out, e.tag);
  out += ",\"summary\":";
  optional_text(out, e.summary);
  out += ",\"description\":";
  optional_text(out, e.description);
  out += ",\"parameters\":";
  list(out, e.parameters);
  out += ",\"responses\":";
  list(out, e.responses);
  out += ",\"bodyDoc\":";
  // An endpoint without a body keeps the key with null, as does one without a provider below.
  if (e.bodyDoc) {
    append_json(out, *e.bodyDoc);
  } else {
    out += "null";
  }
  out += ",\"path\":";
  schema::append_json_string(out, e.path);
  out += ",\"id\":";
  schema::append_json_string(out, e.id);
  out += ",\"authProvider\":";
  if (e.authProvider) {
    schema::append_json(out, *e.authProvider);
  } else {
    out += "null";
  }
  out += ",\"authNote\":";
  optional_text(out, e.authNote);
  out.push_back('}');
}

// Writes the whole spec in one pass, with tags and endpoints in the order of their vectors.
void append_json(std::string& out, const ResolvedSpec& spec) {
  out += "{\"tags\":";
  list(out, spec.tags);
  out += ",\"endpoints\":";
  list(out, spec.endpoints);
  out.push_back('}');
}

}  // namespace corvane::engine
