#include <algorithm>
#include <unordered_set>

#include "corvane/engine/spec.hpp"

namespace corvane::engine {

namespace {

const Json* text_member(const Json& j, std::string_view key) {
  const Json* v = j.find(key);
  return v != nullptr && v->is_string() ? v : nullptr;
}

const Json* array_member(const Json& j, std::string_view key) {
  const Json* v = j.find(key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

const Json* nonempty_array_member(const Json& j, std::string_view key) {
  const Json* v = array_member(j, key);
  return v != nullptr && !v->as_array().empty() ? v : nullptr;
}

// The first alternative of a non-empty oneOf, else of a non-empty anyOf.
const Json* first_alternative(const Json& schema) {
  if (const Json* one = nonempty_array_member(schema, "oneOf")) return &one->as_array().front();
  if (const Json* any = nonempty_array_member(schema, "anyOf")) return &any->as_array().front();
  return nullptr;
}

std::string_view type_name(const Json& schema) {
  if (const Json* t = text_member(schema, "type")) return t->as_string();
  return schema.find("properties") != nullptr ? "object" : "string";
}

bool on_stack(const RefStack& refs, std::string_view r) {
  return std::find(refs.begin(), refs.end(), r) != refs.end();
}

// Pushes a reference for the lifetime of one descent.
class RefGuard {
 public:
  RefGuard(RefStack& refs, std::string_view r) : refs_(refs) { refs_.push_back(r); }
  ~RefGuard() { refs_.pop_back(); }
  RefGuard(const RefGuard&) = delete;
  RefGuard& operator=(const RefGuard&) = delete;

 private:
  RefStack& refs_;
};

std::string enum_text(const Json::Array& values) {
  std::string out = "enum: ";
  bool first = true;
  for (const Json& v : values) {
    if (!first) out += " | ";
    first = false;
    if (v.is_string()) {
      out += v.as_string();
    } else {
      schema::append_json(out, v);
    }
  }
  return out;
}

}  // namespace

const Json* find_ref(const Json& root, std::string_view reference) {
  if (reference.size() < 2 || reference.substr(0, 2) != "#/") return nullptr;
  std::string_view rest = reference.substr(2);
  const Json* current = &root;
  std::string piece;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view raw = rest.substr(0, slash);
    piece.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // All "~1" are replaced before any "~0".
      if (raw[i] == '~' && i + 1 < raw.size() && raw[i + 1] == '1') {
        piece.push_back('/');
        ++i;
      } else {
        piece.push_back(raw[i]);
      }
    }
    std::string key;
    key.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == '~' && i + 1 < piece.size() && piece[i + 1] == '0') {
        key.push_back('~');
        ++i;
      } else {
        key.push_back(piece[i]);
      }
    }
    if (!current->is_object()) return nullptr;
    current = current->find(key);
    if (current == nullptr) return nullptr;
    if (slash == std::string_view::npos) return current;
    rest = rest.substr(slash + 1);
  }
}

std::optional<Json> resolve_ref(const Json& root, std::string_view reference) {
  const Json* target = find_ref(root, reference);
  if (target == nullptr) return std::nullopt;
  return *target;
}

std::optional<std::string> field_description(const Json& root, const Json& schema) {
  if (const Json* d = text_member(schema, "description"); d != nullptr && !d->as_string().empty()) {
    return d->as_string();
  }
  if (const Json* r = text_member(schema, "$ref")) {
    if (const Json* target = find_ref(root, r->as_string())) {
      if (const Json* d = text_member(*target, "description"); d != nullptr && !d->as_string().empty()) {
        return d->as_string();
      }
    }
  }
  return std::nullopt;
}

std::pair<std::string, std::vector<FieldDoc>> type_and_children(const Json& root, const Json& schema,
                                                                 std::size_t depth, RefStack& refs) {
  if (depth >= kMaxSchemaDepth) return {"object", {}};
  if (const Json* rj = text_member(schema, "$ref")) {
    std::string_view r = rj->as_string();
    std::size_t slash = r.rfind('/');
    std::string name(slash == std::string_view::npos ? r : r.substr(slash + 1));
    if (on_stack(refs, r)) return {std::move(name), {}};
    const Json* target = find_ref(root, r);
    if (target == nullptr) return {std::move(name), {}};
    RefGuard guard(refs, r);
    auto [t, children] = type_and_children(root, *target, depth + 1, refs);
    if (t == "object") return {std::move(name), std::move(children)};
    return {std::move(t), std::move(children)};
  }
  if (const Json* e = array_member(schema, "enum")) return {enum_text(e->as_array()), {}};
  if (schema.find("allOf") != nullptr) return {"object", fields_from_schema(root, schema, depth, refs)};
  if (const Json* alt = first_alternative(schema)) return type_and_children(root, *alt, depth + 1, refs);
  std::string_view t = type_name(schema);
  if (t == "array") {
    if (const Json* items = schema.find("items")) {
      auto [it, ic] = type_and_children(root, *items, depth + 1, refs);
      return {"array of " + it, std::move(ic)};
    }
    return {"array of object", {}};
  }
  if (t == "object") return {"object", fields_from_schema(root, schema, depth, refs)};
  if (const Json* f = text_member(schema, "format")) {
    std::string out(t);
    out += " (";
    out += f->as_string();
    out += ")";
    return {std::move(out), {}};
  }
  return {std::string(t), {}};
}

std::vector<FieldDoc> fields_from_schema(const Json& root, const Json& schema, std::size_t depth,
                                         RefStack& refs) {
  if (depth >= kMaxSchemaDepth) return {};
  if (const Json* rj = text_member(schema, "$ref")) {
    std::string_view r = rj->as_string();
    if (on_stack(refs, r)) return {};
    const Json* target = find_ref(root, r);
    if (target == nullptr) return {};
    RefGuard guard(refs, r);
    return fields_from_schema(root, *target, depth + 1, refs);
  }
  if (const Json* all = array_member(schema, "allOf")) {
    std::vector<FieldDoc> out;
    std::unordered_set<std::string> seen;
    for (const Json& element : all->as_array()) {
      for (FieldDoc& f : fields_from_schema(root, element, depth + 1, refs)) {
        if (seen.insert(f.name).second) out.push_back(std::move(f));
      }
    }
    return out;
  }
  if (const Json* alt = first_alternative(schema)) return fields_from_schema(root, *alt, depth + 1, refs);
  if (const Json* t = text_member(schema, "type"); t != nullptr && t->as_string() == "array") {
    if (const Json* items = schema.find("items")) return fields_from_schema(root, *items, depth + 1, refs);
    return {};
  }
  const Json* props = schema.find("properties");
  if (props == nullptr || !props->is_object()) return {};
  std::vector<std::string_view> required;
  if (const Json* req = array_member(schema, "required")) {
    for (const Json& r : req->as_array()) {
      if (r.is_string()) required.push_back(r.as_string());
    }
  }
  std::vector<FieldDoc> out;
  out.reserve(props->as_object().size());
  for (const auto& member : props->as_object()) {
    FieldDoc f;
    f.name = member.key;
    auto [t, children] = type_and_children(root, member.value, depth + 1, refs);
    f.schemaType = std::move(t);
    f.children = std::move(children);
    f.required = std::find(required.begin(), required.end(), member.key) != required.end();
    f.description = field_description(root, member.value);
    out.push_back(std::move(f));
  }
  return out;
}

Json example_from_schema(const Json& root, const Json& schema, std::size_t depth, RefStack& refs) {
  if (depth >= kMaxSchemaDepth) return Json();
  if (const Json* rj = text_member(schema, "$ref")) {
    std::string_view r = rj->as_string();
    if (on_stack(refs, r)) return Json();
    const Json* target = find_ref(root, r);
    if (target == nullptr) return Json();
    RefGuard guard(refs, r);
    return example_from_schema(root, *target, depth + 1, refs);
  }
  if (const Json* e = schema.find("example")) return *e;
  if (const Json* d = schema.find("default")) return *d;
  if (const Json* e = nonempty_array_member(schema, "enum")) return e->as_array().front();
  if (const Json* all = array_member(schema, "allOf")) {
    std::vector<schema::JsonMember> merged;
    for (const Json& element : all->as_array()) {
      Json part = example_from_schema(root, element, depth + 1, refs);
      if (!part.is_object()) continue;
      for (auto& m : part.as_object()) merged.push_back(std::move(m));
    }
    // Later members replace earlier ones of the same key.
    return Json::object(std::move(merged));
  }
  if (const Json* alt = first_alternative(schema)) return example_from_schema(root, *alt, depth + 1, refs);
  std::string_view t = type_name(schema);
  if (t == "integer" || t == "number") return Json(0);
  if (t == "boolean") return Json(false);
  if (t == "object") {
    const Json* props = schema.find("properties");
    if (props == nullptr || !props->is_object() || props->as_object().empty()) return Json::object();
    std::vector<schema::JsonMember> members;
    members.reserve(props->as_object().size());
    for (const auto& member : props->as_object()) {
      members.push_back({member.key, example_from_schema(root, member.value, depth + 1, refs)});
    }
    return Json::object(std::move(members));
  }
  if (t == "array") {
    Json::Array one;
    const Json* items = schema.find("items");
    one.push_back(items != nullptr ? example_from_schema(root, *items, depth + 1, refs) : Json());
    return Json(std::move(one));
  }
  if (const Json* f = text_member(schema, "format")) {
    const std::string& format = f->as_string();
    if (format == "date") return Json("1970-01-01");
    if (format == "date-time") return Json("1970-01-01T00:00:00Z");
    if (format == "email") return Json(kExampleEmail);
    if (format == "uuid") return Json("00000000-0000-0000-0000-000000000000");
  }
  return Json("");
}

}  // namespace corvane::engine
