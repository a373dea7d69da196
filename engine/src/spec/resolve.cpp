#include <array>

#include "corvane/engine/spec.hpp"

namespace corvane::engine {

namespace {

using schema::HttpMethod;

struct MethodKey {
  std::string_view key;
  HttpMethod method;
};

constexpr std::array<MethodKey, 7> kMethods = {{
    {"get", HttpMethod::GET},
    {"post", HttpMethod::POST},
    {"put", HttpMethod::PUT},
    {"patch", HttpMethod::PATCH},
    {"delete", HttpMethod::DELETE},
    {"head", HttpMethod::HEAD},
    {"options", HttpMethod::OPTIONS},
}};

const Json* text_member(const Json& j, std::string_view key) {
  const Json* v = j.find(key);
  return v != nullptr && v->is_string() ? v : nullptr;
}

std::optional<std::string> nonempty_text(const Json& j, std::string_view key) {
  const Json* v = text_member(j, key);
  if (v == nullptr || v->as_string().empty()) return std::nullopt;
  return v->as_string();
}

bool bool_member(const Json& j, std::string_view key) {
  const Json* v = j.find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

std::string base_url(const Json& document) {
  const Json* servers = document.find("servers");
  if (servers != nullptr && servers->is_array() && !servers->as_array().empty()) {
    if (const Json* url = text_member(servers->as_array().front(), "url")) {
      std::string_view u = url->as_string();
      if (u.size() >= 7 && (u.substr(0, 7) == "http://" || u.substr(0, 8) == "https://")) {
        while (!u.empty() && u.back() == '/') u.remove_suffix(1);
        return std::string(u);
      }
    }
  }
  return "{{baseUrl}}";
}

std::string templated_path(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  for (char c : path) {
    out.push_back(c);
    if (c == '{' || c == '}') out.push_back(c);
  }
  return out;
}

void add_parameters(const Json& document, const Json* list, ResolvedEndpoint& ep) {
  if (list == nullptr || !list->is_array()) return;
  for (const Json& element : list->as_array()) {
    const Json* p = &element;
    if (const Json* r = text_member(element, "$ref")) {
      p = find_ref(document, r->as_string());
      if (p == nullptr) continue;
    }
    const Json* name = text_member(*p, "name");
    const Json* in = text_member(*p, "in");
    if (name == nullptr || in == nullptr) continue;
    const std::string& location = in->as_string();
    if (location == "query") ep.request.query[name->as_string()] = "";
    if (location == "header") ep.request.headers[name->as_string()] = "";
    ParamDoc doc;
    doc.name = name->as_string();
    doc.location = location;
    doc.required = location == "path" || bool_member(*p, "required");
    if (const Json* s = p->find("schema")) {
      if (const Json* t = text_member(*s, "type")) doc.schemaType = t->as_string();
    }
    doc.description = nonempty_text(*p, "description");
    ep.parameters.push_back(std::move(doc));
  }
}

std::string body_text(const std::optional<Json>& example, std::string_view media_type) {
  if (!example) return media_type.find("json") != std::string_view::npos ? "{}" : "";
  if (example->is_string()) return example->as_string();
  return schema::to_json_pretty(*example);
}

void add_body(const Json& document, const Json& operation, ResolvedEndpoint& ep) {
  const Json* body = operation.find("requestBody");
  if (body == nullptr) return;
  const Json* content = body->find("content");
  if (content == nullptr || !content->is_object() || content->as_object().empty()) return;
  const schema::JsonMember* chosen = &content->as_object().front();
  for (const auto& m : content->as_object()) {
    if (m.key == "application/json") chosen = &m;
  }
  const Json& media = chosen->value;
  const Json* schema_node = media.find("schema");

  std::optional<Json> example;
  if (const Json* e = media.find("example")) {
    example = *e;
  } else {
    const Json* examples = media.find("examples");
    const Json* first_value = nullptr;
    if (examples != nullptr && examples->is_object() && !examples->as_object().empty()) {
      first_value = examples->as_object().front().value.find("value");
    }
    if (first_value != nullptr) {
      example = *first_value;
    } else if (schema_node != nullptr) {
      RefStack refs;
      example = example_from_schema(document, *schema_node, 0, refs);
    }
  }
  ep.request.body = schema::Body{chosen->key, body_text(example, chosen->key)};

  BodyDoc doc;
  doc.contentType = chosen->key;
  doc.required = bool_member(*body, "required");
  doc.description = nonempty_text(*body, "description");
  if (schema_node != nullptr) {
    RefStack refs;
    doc.fields = fields_from_schema(document, *schema_node, 0, refs);
  }
  ep.bodyDoc = std::move(doc);
}

void add_responses(const Json& operation, ResolvedEndpoint& ep) {
  const Json* responses = operation.find("responses");
  if (responses == nullptr || !responses->is_object()) return;
  ep.responses.reserve(responses->as_object().size());
  for (const auto& m : responses->as_object()) {
    ResponseDoc doc;
    doc.status = m.key;
    doc.description = nonempty_text(m.value, "description");
    const Json* content = m.value.find("content");
    if (content != nullptr && content->is_object() && !content->as_object().empty()) {
      doc.contentType = content->as_object().front().key;
    }
    ep.responses.push_back(std::move(doc));
  }
}

ResolvedEndpoint resolve_endpoint(const Json& document, std::string_view path, const std::string& url,
                                  const Json& path_item, const MethodKey& method, const Json& operation) {
  ResolvedEndpoint ep;
  ep.request.protocol = schema::Protocol::http;
  ep.request.method = method.method;
  ep.request.url = url;
  if (const Json* id = text_member(operation, "operationId")) {
    ep.request.name = id->as_string();
  } else if (const Json* s = text_member(operation, "summary")) {
    ep.request.name = s->as_string();
  } else {
    ep.request.name = std::string(schema::to_text(method.method)) + " " + std::string(path);
  }
  add_parameters(document, path_item.find("parameters"), ep);
  add_parameters(document, operation.find("parameters"), ep);
  add_body(document, operation, ep);
  if (const Json* tags = operation.find("tags"); tags != nullptr && tags->is_array() && !tags->as_array().empty()) {
    if (tags->as_array().front().is_string()) ep.tag = tags->as_array().front().as_string();
  }
  ep.summary = nonempty_text(operation, "summary");
  ep.description = nonempty_text(operation, "description");
  add_responses(operation, ep);
  return ep;
}

const Json* paths_of(const Json& document) {
  const Json* paths = document.find("paths");
  return paths != nullptr && paths->is_object() ? paths : nullptr;
}

EngineError no_paths() { return EngineError::spec_resolution_failed("document has no `paths` object"); }

std::vector<TagDoc> resolve_tags(const Json& document) {
  std::vector<TagDoc> out;
  if (const Json* tags = document.find("tags"); tags != nullptr && tags->is_array()) {
    for (const Json& t : tags->as_array()) {
      const Json* name = text_member(t, "name");
      if (name == nullptr) continue;
      out.push_back(TagDoc{name->as_string(), nonempty_text(t, "description")});
    }
  }
  return out;
}

// Calls fn with each endpoint in path order, then method order.
template <class Fn>
void for_each_endpoint(const Json& document, const Json& paths, Fn&& fn) {
  static const Json kNoOperation = Json::object();
  const std::string base = base_url(document);
  for (const auto& [path, item] : paths.as_object()) {
    if (!item.is_object()) continue;
    const std::string url = base + templated_path(path);
    for (const MethodKey& m : kMethods) {
      const Json* operation = item.find(m.key);
      if (operation == nullptr) continue;
      // A method whose value is not an object still makes an endpoint, from the path item alone.
      fn(resolve_endpoint(document, path, url, item, m, operation->is_object() ? *operation : kNoOperation));
    }
  }
}

}  // namespace

schema::Result<ResolvedSpec, EngineError> resolve_spec_document(const Json& document) {
  const Json* paths = paths_of(document);
  if (paths == nullptr) return schema::err(no_paths());
  ResolvedSpec spec;
  spec.tags = resolve_tags(document);
  for_each_endpoint(document, *paths, [&](ResolvedEndpoint&& ep) { spec.endpoints.push_back(std::move(ep)); });
  return spec;
}

schema::Result<schema::Unit, EngineError> append_resolved_spec_json(std::string& out, const Json& document) {
  const Json* paths = paths_of(document);
  if (paths == nullptr) return schema::err(no_paths());
  ResolvedSpec head;
  head.tags = resolve_tags(document);
  std::string tags_part;
  append_json(tags_part, head);  // {"tags":[...],"endpoints":[]}
  tags_part.resize(tags_part.size() - 2);
  out += tags_part;
  bool first = true;
  for_each_endpoint(document, *paths, [&](ResolvedEndpoint&& ep) {
    if (!first) out.push_back(',');
    first = false;
    append_json(out, ep);
  });
  out += "]}";
  return schema::Unit{};
}

}  // namespace corvane::engine
