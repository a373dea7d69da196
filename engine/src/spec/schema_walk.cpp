/*
 * Walks a schema in three ways: type_and_children names its type, fields_from_schema lists its
 * properties and example_from_schema builds a sample value. The first two call each other, so
 * nested objects become a tree of fields. Each walk stops at the depth limit or when refs.spend()
 * refuses, and does not enter a reference that is already on the RefStack, which is how schemas
 * that contain themselves come to an end. The root document has to outlive the walk, because names
 * and references are read as views into it.
 */
#include "spec/schema_walk.hpp"

#include <algorithm>
#include <unordered_set>

#include "corvane/engine/spec.hpp"

namespace corvane::engine {

namespace {

JsonView text_member(JsonView j, std::string_view key) {
  JsonView v = j.find(key);
  return v.is_string() ? v : JsonView();
}

JsonView array_member(JsonView j, std::string_view key) {
  JsonView v = j.find(key);
  return v.is_array() ? v : JsonView();
}

// Callers take at(0) of the result, so an empty array has to look like a missing one.
JsonView nonempty_array_member(JsonView j, std::string_view key) {
  JsonView v = array_member(j, key);
  return !v.empty() ? v : JsonView();
}

// The first alternative of a non-empty oneOf, else of a non-empty anyOf.
JsonView first_alternative(JsonView schema) {
  if (JsonView one = nonempty_array_member(schema, "oneOf")) return one.at(0);
  if (JsonView any = nonempty_array_member(schema, "anyOf")) return any.at(0);
  return {};
}

// A type that is missing or not a string, such as a list of types, is judged by properties:
// "object" when there are some, else "string".
std::string_view type_name(JsonView schema) {
  if (JsonView t = text_member(schema, "type")) return t.as_string();
  return schema.find("properties") ? "object" : "string";
}

// Pushes a reference for the lifetime of one descent.
class RefGuard {
 public:
  // Popping in the destructor covers each way out of a descent. Siblings can then use the same
  // reference, as only those on the way down to the current schema block a re-entry. A copy would
  // pop twice, so copying is ruled out.
  RefGuard(RefStack& refs, std::string_view r) : refs_(refs) { refs_.push(r); }
  ~RefGuard() { refs_.pop(); }
  RefGuard(const RefGuard&) = delete;
  RefGuard& operator=(const RefGuard&) = delete;

 private:
  RefStack& refs_;
};

// Strings go in bare and other values as JSON: ["a", 1, null] gives "enum: a | 1 | null".
std::string enum_text(JsonView values) {
  std::string out = "enum: ";
  bool first = true;
  for (JsonView v : values.items()) {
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

// Calls fn with each key of a local "#/..." pointer, "~1" and "~0" unescaped (all "~1" before
// any "~0"); false when it is not one.
template <class Fn>
bool for_each_pointer_key(std::string_view reference, Fn&& fn) {
  if (reference.size() < 2 || reference.substr(0, 2) != "#/") return false;
  std::string_view rest = reference.substr(2);
  std::string piece, key;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view raw = rest.substr(0, slash);
    piece.clear();
    // The two unescapes need separate passes in this order. "~01" holds no "~1", so this pass
    // leaves it alone and the next one makes it "~1"; the other way round it would end up as "/".
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '~' && i + 1 < raw.size() && raw[i + 1] == '1') {
        piece.push_back('/');
        ++i;
      } else {
        piece.push_back(raw[i]);
      }
    }
    key.clear();
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == '~' && i + 1 < piece.size() && piece[i + 1] == '0') {
        key.push_back('~');
        ++i;
      } else {
        key.push_back(piece[i]);
      }
    }
    // The view points into a reused buffer, so fn must not keep it. Returning false ends the walk
    // at once.
    if (!fn(std::string_view(key))) return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

}  // namespace

// Compares references as text, so two spellings of one target count as different; the depth limit
// still ends such a cycle.
bool RefStack::contains(std::string_view reference) const {
  return std::find(refs_.begin(), refs_.end(), reference) != refs_.end();
}

// The view is empty when a key is missing and also when the reference is not a local pointer, such
// as one into another file.
JsonView find_ref(JsonView root, std::string_view reference) {
  JsonView current = root;
  bool found = for_each_pointer_key(reference, [&](std::string_view key) {
    current = current.find(key);
    return static_cast<bool>(current);
  });
  return found ? current : JsonView();
}

std::optional<Json> resolve_ref(JsonView root, std::string_view reference) {
  JsonView target = find_ref(root, reference);
  if (!target) return std::nullopt;
  return target.to_json();
}

// The schema's own description comes before that of its reference target, and only one reference
// is followed. An empty text counts as missing.
std::optional<std::string> field_description(JsonView root, JsonView schema) {
  if (JsonView d = text_member(schema, "description"); d && !d.as_string().empty()) {
    return std::string(d.as_string());
  }
  if (JsonView r = text_member(schema, "$ref")) {
    if (JsonView target = find_ref(root, r.as_string())) {
      if (JsonView d = text_member(target, "description"); d && !d.as_string().empty()) {
        return std::string(d.as_string());
      }
    }
  }
  return std::nullopt;
}

std::pair<std::string, std::vector<FieldDoc>> type_and_children(JsonView root, JsonView schema,
                                                                std::size_t depth, RefStack& refs) {
  if (depth >= kMaxSchemaDepth || !refs.spend()) return {"object", {}};
  if (JsonView rj = text_member(schema, "$ref")) {
    std::string_view r = rj.as_string();
    std::size_t slash = r.rfind('/');
    std::string name(slash == std::string_view::npos ? r : r.substr(slash + 1));
    // A cycle ends here with the name alone: inside a Pet, a parent that refers to Pet again has
    // the type "Pet" and no children.
    if (refs.contains(r)) return {std::move(name), {}};
    JsonView target = find_ref(root, r);
    if (!target) return {std::move(name), {}};
    RefGuard guard(refs, r);
    auto [t, children] = type_and_children(root, target, depth + 1, refs);
    // A reference to a plain object shows the last part of the reference, such as "Pet"; a
    // reference to a string or an enum shows that type instead.
    if (t == "object") return {std::move(name), std::move(children)};
    return {std::move(t), std::move(children)};
  }
  if (JsonView e = array_member(schema, "enum")) return {enum_text(e), {}};
  // The depth stays the same because this is still the same schema, though the call spends from
  // refs a second time.
  if (schema.find("allOf")) return {"object", fields_from_schema(root, schema, depth, refs)};
  if (JsonView alt = first_alternative(schema))
    return type_and_children(root, alt, depth + 1, refs);
  std::string_view t = type_name(schema);
  if (t == "array") {
    if (JsonView items = schema.find("items")) {
      auto [it, ic] = type_and_children(root, items, depth + 1, refs);
      // The children of the items become those of the array, so "array of Pet" carries the fields
      // of a Pet.
      return {"array of " + it, std::move(ic)};
    }
    return {"array of object", {}};
  }
  if (t == "object") return {"object", fields_from_schema(root, schema, depth, refs)};
  if (JsonView f = text_member(schema, "format")) {
    std::string out(t);
    out += " (";
    out += f.as_string();
    out += ")";
    return {std::move(out), {}};
  }
  return {std::string(t), {}};
}

std::vector<FieldDoc> fields_from_schema(JsonView root, JsonView schema, std::size_t depth,
                                         RefStack& refs) {
  if (depth >= kMaxSchemaDepth || !refs.spend()) return {};
  if (JsonView rj = text_member(schema, "$ref")) {
    std::string_view r = rj.as_string();
    if (refs.contains(r)) return {};
    JsonView target = find_ref(root, r);
    if (!target) return {};
    RefGuard guard(refs, r);
    return fields_from_schema(root, target, depth + 1, refs);
  }
  if (JsonView all = array_member(schema, "allOf")) {
    std::vector<FieldDoc> out;
    std::unordered_set<std::string> seen;
    for (JsonView element : all.items()) {
      for (FieldDoc& f : fields_from_schema(root, element, depth + 1, refs)) {
        // The first field of a name wins, in the order of the allOf list. example_from_schema does
        // the opposite and keeps the last.
        if (seen.insert(f.name).second) out.push_back(std::move(f));
      }
    }
    return out;
  }
  if (JsonView alt = first_alternative(schema))
    return fields_from_schema(root, alt, depth + 1, refs);
  // An array yields the fields of its items, so a body that is a list of objects is documented
  // through its elements.
  if (JsonView t = text_member(schema, "type"); t && t.as_string() == "array") {
    if (JsonView items = schema.find("items"))
      return fields_from_schema(root, items, depth + 1, refs);
    return {};
  }
  JsonView props = schema.find("properties");
  if (!props.is_object()) return {};
  std::vector<std::string_view> required;
  if (JsonView req = array_member(schema, "required")) {
    for (JsonView r : req.items()) {
      if (r.is_string()) required.push_back(r.as_string());
    }
  }
  std::vector<FieldDoc> out;
  out.reserve(props.size());
  for (auto [key, value] : props.members()) {
    FieldDoc f;
    f.name = key;
    auto [t, children] = type_and_children(root, value, depth + 1, refs);
    f.schemaType = std::move(t);
    f.children = std::move(children);
    f.required = std::find(required.begin(), required.end(), key) != required.end();
    f.description = field_description(root, value);
    out.push_back(std::move(f));
  }
  return out;
}

// Null stands for what cannot be followed: too deep, budget refused, a cycle or a missing target.
// A Pet with a string name and a parent that refers to Pet gives {"name": "", "parent": null}.
Json example_from_schema(JsonView root, JsonView schema, std::size_t depth, RefStack& refs) {
  if (depth >= kMaxSchemaDepth || !refs.spend()) return Json();
  if (JsonView rj = text_member(schema, "$ref")) {
    std::string_view r = rj.as_string();
    if (refs.contains(r)) return Json();
    JsonView target = find_ref(root, r);
    if (!target) return Json();
    RefGuard guard(refs, r);
    return example_from_schema(root, target, depth + 1, refs);
  }
  // Values written in the document come before built ones, in the order example, default, first
  // enum entry.
  if (JsonView e = schema.find("example")) return e.to_json();
  if (JsonView d = schema.find("default")) return d.to_json();
  if (JsonView e = nonempty_array_member(schema, "enum")) return e.at(0).to_json();
  if (JsonView all = array_member(schema, "allOf")) {
    std::vector<schema::JsonMember> merged;
    for (JsonView element : all.items()) {
      Json part = example_from_schema(root, element, depth + 1, refs);
      // A part that is not an object, such as the null of a walk that was cut short, has no
      // members to merge.
      if (!part.is_object()) continue;
      for (auto& m : part.as_object()) merged.push_back(std::move(m));
    }
    // Later members replace earlier ones of the same key.
    return Json::object(std::move(merged));
  }
  if (JsonView alt = first_alternative(schema))
    return example_from_schema(root, alt, depth + 1, refs);
  std::string_view t = type_name(schema);
  if (t == "integer" || t == "number") return Json(0);
  if (t == "boolean") return Json(false);
  if (t == "object") {
    JsonView props = schema.find("properties");
    if (!props.is_object() || props.empty()) return Json::object();
    std::vector<schema::JsonMember> members;
    members.reserve(props.size());
    for (auto [key, value] : props.members()) {
      members.push_back({std::string(key), example_from_schema(root, value, depth + 1, refs)});
    }
    return Json::object(std::move(members));
  }
  if (t == "array") {
    Json::Array one;
    JsonView items = schema.find("items");
    // The array gets one element even without items, and that element is then null.
    one.push_back(items ? example_from_schema(root, items, depth + 1, refs) : Json());
    return Json(std::move(one));
  }
  // Strings and types not handled above end up here; a format outside this list gives an empty
  // string.
  if (JsonView f = text_member(schema, "format")) {
    std::string_view format = f.as_string();
    if (format == "date") return Json("1970-01-01");
    if (format == "date-time") return Json("1970-01-01T00:00:00Z");
    if (format == "email") return Json(kExampleEmail);
    if (format == "uuid") return Json("00000000-0000-0000-0000-000000000000");
  }
  return Json("");
}

}  // namespace corvane::engine
