/*
 * Turns an OpenAPI document into endpoints, each with a prefilled request and its documentation.
 * for_each_endpoint drives both ways out: it finds the base URL, counts the operations to size one
 * walk budget, then resolves path by path and hands each endpoint to a callback.
 * resolve_spec_document collects the endpoints, while append_resolved_spec_json writes each one as
 * JSON before the next is built. An empty JsonView stands for a missing member, and the document
 * has to stay alive while the views on it are in use.
 */
#include <array>

#include "corvane/engine/spec.hpp"
#include "spec/schema_walk.hpp"
#include "spec/security.hpp"

namespace corvane::engine {

namespace {

using schema::HttpMethod;

struct MethodKey {
  std::string_view key;
  HttpMethod method;
};

// The order here is the order of endpoints within a path. Keys of a path item that are not listed,
// such as "parameters", make no endpoint.
constexpr std::array<MethodKey, 7> kMethods = {{
    {"get", HttpMethod::GET},
    {"post", HttpMethod::POST},
    {"put", HttpMethod::PUT},
    {"patch", HttpMethod::PATCH},
    {"delete", HttpMethod::DELETE},
    {"head", HttpMethod::HEAD},
    {"options", HttpMethod::OPTIONS},
}};

// A member of the wrong type is treated as missing, so one test of the view is enough before
// as_string.
JsonView text_member(JsonView j, std::string_view key) {
  JsonView v = j.find(key);
  return v.is_string() ? v : JsonView();
}

std::optional<std::string> nonempty_text(JsonView j, std::string_view key) {
  JsonView v = text_member(j, key);
  if (!v || v.as_string().empty()) return std::nullopt;
  return std::string(v.as_string());
}

bool bool_member(JsonView j, std::string_view key) {
  JsonView v = j.find(key);
  return v.is_bool() && v.as_bool();
}

// Only the first server counts, and only with an absolute http or https URL; one such as "/v1"
// gives the {{baseUrl}} placeholder instead. Trailing slashes go because paths bring their own: a
// base ending in "/v1/" and the path "/pets" join as "/v1/pets".
std::string base_url(JsonView document) {
  JsonView servers = document.find("servers");
  if (servers.is_array() && !servers.empty()) {
    if (JsonView url = text_member(servers.at(0), "url")) {
      std::string_view u = url.as_string();
      if (u.size() >= 7 && (u.substr(0, 7) == "http://" || u.substr(0, 8) == "https://")) {
        while (!u.empty() && u.back() == '/') u.remove_suffix(1);
        return std::string(u);
      }
    }
  }
  return "{{baseUrl}}";
}

// Doubles the braces to get the same placeholder form as {{baseUrl}}: "/pets/{id}" becomes
// "/pets/{{id}}".
std::string templated_path(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  for (char c : path) {
    out.push_back(c);
    if (c == '{' || c == '}') out.push_back(c);
  }
  return out;
}

// Runs for the path item's list and again for the operation's, adding to the same endpoint. Query
// and header parameters get an empty value in the request. A path parameter needs none, since its
// placeholder belongs to the URL, but it is documented like the others.
void add_parameters(JsonView document, JsonView list, ResolvedEndpoint& ep) {
  for (JsonView element : list.items()) {
    JsonView p = element;
    if (JsonView r = text_member(element, "$ref")) {
      // The reference is followed one step; if it leads nowhere, this parameter is dropped and the
      // loop goes on.
      p = find_ref(document, r.as_string());
      if (!p) continue;
    }
    JsonView name = text_member(p, "name");
    JsonView in = text_member(p, "in");
    if (!name || !in) continue;
    std::string_view location = in.as_string();
    if (location == "query") ep.request.query[std::string(name.as_string())] = "";
    if (location == "header") ep.request.headers[std::string(name.as_string())] = "";
    ParamDoc doc;
    doc.name = name.as_string();
    doc.location = location;
    // A path parameter counts as required whatever its own flag says.
    doc.required = location == "path" || bool_member(p, "required");
    if (JsonView t = text_member(p.find("schema"), "type"))
      doc.schemaType = std::string(t.as_string());
    doc.description = nonempty_text(p, "description");
    ep.parameters.push_back(std::move(doc));
  }
}

// A string example is the body itself, so it goes in without JSON quotes; other values are written
// as JSON.
std::string body_text(JsonView example) {
  if (example.is_string()) return std::string(example.as_string());
  return schema::to_json_pretty(example.to_json());
}

// Without an example, a media type containing "json", such as "application/problem+json", gets
// "{}" and others get an empty body.
std::string body_text(const std::optional<Json>& example, std::string_view media_type) {
  if (!example) return media_type.find("json") != std::string_view::npos ? "{}" : "";
  if (example->is_string()) return example->as_string();
  return schema::to_json_pretty(*example);
}

void add_body(JsonView document, JsonView operation, WalkBudget& budget, ResolvedEndpoint& ep) {
  JsonView body = operation.find("requestBody");
  if (!body) return;
  JsonView content = body.find("content");
  if (!content.is_object() || content.empty()) return;
  // The first media type is the fallback; an exact "application/json" wins wherever it stands.
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content.key_at(i) == "application/json") chosen = i;
  }
  std::string_view media_type = content.key_at(chosen);
  JsonView media = content.value_at(chosen);
  JsonView schema_node = media.find("schema");

  std::string text;
  // The choice goes from the media type's own example to the value of the first entry in examples,
  // then to one built from the schema, and last to the stock text for the media type. Later
  // entries of examples are not tried.
  if (JsonView e = media.find("example")) {
    text = body_text(e);
  } else {
    JsonView examples = media.find("examples");
    JsonView first_value;
    if (examples.is_object() && !examples.empty()) first_value = examples.value_at(0).find("value");
    if (first_value) {
      text = body_text(first_value);
    } else if (schema_node) {
      RefStack refs(budget);
      text = body_text(example_from_schema(document, schema_node, 0, refs), media_type);
    } else {
      text = body_text(std::nullopt, media_type);
    }
  }
  ep.request.body = schema::Body{std::string(media_type), std::move(text)};

  BodyDoc doc;
  doc.contentType = media_type;
  doc.required = bool_member(body, "required");
  doc.description = nonempty_text(body, "description");
  if (schema_node) {
    // The field walk starts with a new stack of references, as the example walk does, but is given
    // the same budget.
    RefStack refs(budget);
    doc.fields = fields_from_schema(document, schema_node, 0, refs);
  }
  ep.bodyDoc = std::move(doc);
}

// Status keys stay text, so "default" is kept alongside "200". Of several content types only the
// first is documented.
void add_responses(JsonView operation, ResolvedEndpoint& ep) {
  JsonView responses = operation.find("responses");
  if (!responses.is_object()) return;
  ep.responses.reserve(responses.size());
  for (auto [status, response] : responses.members()) {
    ResponseDoc doc;
    doc.status = status;
    doc.description = nonempty_text(response, "description");
    JsonView content = response.find("content");
    if (content.is_object() && !content.empty()) doc.contentType = std::string(content.key_at(0));
    ep.responses.push_back(std::move(doc));
  }
}

ResolvedEndpoint resolve_endpoint(JsonView document, std::string_view path, const std::string& url,
                                  JsonView path_item, const MethodKey& method, JsonView operation,
                                  WalkBudget& budget) {
  ResolvedEndpoint ep;
  ep.request.protocol = schema::Protocol::http;
  ep.request.method = method.method;
  ep.request.url = url;
  if (JsonView id = text_member(operation, "operationId")) {
    ep.request.name = id.as_string();
  } else if (JsonView s = text_member(operation, "summary")) {
    ep.request.name = s.as_string();
  } else {
    ep.request.name = std::string(schema::to_text(method.method)) + " " + std::string(path);
  }
  add_parameters(document, path_item.find("parameters"), ep);
  add_parameters(document, operation.find("parameters"), ep);
  add_body(document, operation, budget, ep);
  if (JsonView tags = operation.find("tags"); tags.is_array() && !tags.empty()) {
    if (tags.at(0).is_string()) ep.tag = std::string(tags.at(0).as_string());
  }
  ep.summary = nonempty_text(operation, "summary");
  ep.description = nonempty_text(operation, "description");
  add_responses(operation, ep);
  auto security = security_prefill(document, operation);
  ep.authProvider = std::move(security.provider);
  ep.authNote = std::move(security.note);
  ep.path = path;
  // The id is built from the full templated URL, as in "GET {{baseUrl}}/pets/{{id}}", while
  // ep.path keeps the document's spelling "/pets/{id}".
  ep.id.append(schema::to_text(method.method)).append(" ").append(url);
  return ep;
}

JsonView paths_of(JsonView document) {
  JsonView paths = document.find("paths");
  return paths.is_object() ? paths : JsonView();
}

EngineError no_paths() {
  return EngineError::spec_resolution_failed("document has no `paths` object");
}

// Lists the tags declared at the top of the document; a tag that only an operation names does not
// appear here.
std::vector<TagDoc> resolve_tags(JsonView document) {
  std::vector<TagDoc> out;
  for (JsonView t : document.find("tags").items()) {
    JsonView name = text_member(t, "name");
    if (!name) continue;
    out.push_back(TagDoc{std::string(name.as_string()), nonempty_text(t, "description")});
  }
  return out;
}

// Calls fn with each endpoint in path order, then method order.
template <class Fn>
void for_each_endpoint(JsonView document, JsonView paths, Fn&& fn) {
  const std::string base = base_url(document);
  std::size_t operations = 0;
  for (auto [path, item] : paths.members()) {
    // The count has to be finished before the first endpoint is resolved, because the one budget
    // made from it is handed by reference to each of them.
    for (const MethodKey& m : kMethods) operations += item.find(m.key) ? 1 : 0;
  }
  WalkBudget budget = WalkBudget::for_operations(operations);
  for (auto [path, item] : paths.members()) {
    if (!item.is_object()) continue;
    const std::string url = base + templated_path(path);
    for (const MethodKey& m : kMethods) {
      JsonView operation = item.find(m.key);
      if (!operation) continue;
      // A method whose value is not an object still makes an endpoint, from the path item alone
      // (an empty view reads as an object without members).
      fn(resolve_endpoint(document, path, url, item, m,
                          operation.is_object() ? operation : JsonView(), budget));
    }
  }
}

}  // namespace

schema::Result<ResolvedSpec, EngineError> resolve_spec_document(JsonView document) {
  JsonView paths = paths_of(document);
  if (!paths) return schema::err(no_paths());
  ResolvedSpec spec;
  spec.tags = resolve_tags(document);
  for_each_endpoint(document, paths,
                    [&](ResolvedEndpoint&& ep) { spec.endpoints.push_back(std::move(ep)); });
  return spec;
}

schema::Result<schema::Unit, EngineError> append_resolved_spec_json(std::string& out,
                                                                    JsonView document) {
  // Checked before anything is appended, so out is unchanged when this returns an error.
  JsonView paths = paths_of(document);
  if (!paths) return schema::err(no_paths());
  ResolvedSpec head;
  head.tags = resolve_tags(document);
  std::string tags_part;
  append_json(tags_part, head);  // {"tags":[...],"endpoints":[]}
  // Cuts the closing "]}" so that endpoints can be added inside the still open array, and the last
  // append puts it back. This relies on endpoints being the last member written and empty in head.
  tags_part.resize(tags_part.size() - 2);
  out += tags_part;
  bool first = true;
  for_each_endpoint(document, paths, [&](ResolvedEndpoint&& ep) {
    if (!first) out.push_back(',');
    first = false;
    append_json(out, ep);
  });
  out += "]}";
  return schema::Unit{};
}

schema::Result<schema::Unit, EngineError> append_resolved_spec_json(std::string& out,
                                                                    const Json& document) {
  // The tree is a named local so that the view handed on stays valid until the call returns.
  JsonTree tree = JsonTree::from(document);
  return append_resolved_spec_json(out, tree.root());
}

}  // namespace corvane::engine
