/*
 * Checks how a schema tree turns into field lists, JSON examples and type names, and how
 * references into the document are resolved. Most tests write a small YAML text whose `body` key
 * holds the schema; walk_body parses it and walk runs the three schema functions on it with one
 * shared RefStack. The results are compared as compact strings, so a mismatch shows the whole tree
 * at once. Later tests call resolve_ref, field_description and the JSON writer directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/engine/spec.hpp"
#include "corvane/schema/yaml_value.hpp"
#include "support/schema_walk_json.hpp"

namespace corvane::engine {
namespace {

using schema::to_json;

// A parse error fails the test but does not stop it: the caller goes on with a default Json. The
// error text is read only when the check fails.
Json doc(std::string_view yaml) {
  auto r = schema::json_from_yaml(yaml);
  EXPECT_TRUE(r) << r.error();
  return r ? r.value() : Json();
}

// Joins the fields by hand into a JSON array, so the key order that append_json writes stays
// visible in the result. An empty list gives [].
std::string fields_json(const std::vector<FieldDoc>& fields) {
  std::string out = "[";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ",";
    append_json(out, fields[i]);
  }
  return out + "]";
}

// Compact view of a field tree: name[*]:type(children...)
std::string outline(const std::vector<FieldDoc>& fields) {
  // Recurses once per level of children. A field without children gets no parentheses, so an
  // object whose children were cut off by a limit looks like a leaf, as in l7:object.
  std::string out;
  for (const auto& f : fields) {
    if (!out.empty()) out += " ";
    out += f.name + (f.required ? "*" : "") + ":" + f.schemaType;
    if (!f.children.empty()) out += "(" + outline(f.children) + ")";
  }
  return out;
}

struct Walk {
  std::string fields;
  std::string example;
  std::string type;
};

// Walks `body` of the document the way the resolver does, from depth 0 with fresh ref stacks.
Walk walk(const Json& root, const Json& body) {
  Walk w;
  // The three calls share this stack, so each one must take off what it put on. An entry left
  // behind would leak into the next call, which is why emptiness is checked after each.
  RefStack refs;
  w.fields = outline(fields_from_schema(root, body, 0, refs));
  EXPECT_TRUE(refs.empty());
  w.example = to_json(example_from_schema(root, body, 0, refs));
  EXPECT_TRUE(refs.empty());
  auto [t, children] = type_and_children(root, body, 0, refs);
  EXPECT_TRUE(refs.empty());
  // Only the type name is kept; AllOfBesideProperties is the test that looks at the children.
  w.type = t;
  return w;
}

Walk walk_body(std::string_view yaml) {
  Json root = doc(yaml);
  const Json* body = root.find("body");
  // EXPECT does not leave the function, so a missing body is replaced by a default Json below
  // instead of being dereferenced.
  EXPECT_NE(body, nullptr);
  return walk(root, body ? *body : Json());
}

const char* kPet = R"(
body: {$ref: '#/components/schemas/Pet'}
components:
  schemas:
    Pet:
      type: object
      required: [name]
      properties:
        id: {type: integer, format: int64}
        name: {type: string}
        status: {type: string, enum: [available, sold]}
        tags: {type: array, items: {$ref: '#/components/schemas/Tag'}}
    Tag:
      type: object
      properties:
        id: {type: integer}
        name: {type: string}
)";

TEST(SchemaWalk, WorkedExamplePet) {
  Walk w = walk_body(kPet);
  // Only `name` is in the required list, so it alone carries the star. The Tag reference inside
  // the array is expanded, and its name follows "array of".
  EXPECT_EQ(w.fields,
            "id:integer (int64) name*:string status:enum: available | sold tags:array of "
            "Tag(id:integer name:string)");
  // Without a given example, an enum contributes its first value, an array holds one example item,
  // and the other types give their zero value.
  EXPECT_EQ(w.example, R"({"id":0,"name":"","status":"available","tags":[{"id":0,"name":""}]})");
  EXPECT_EQ(w.type, "Pet");
  Json root = doc(kPet);
  RefStack refs;
  EXPECT_EQ(
      to_json_pretty(example_from_schema(root, *root.find("body"), 0, refs)),
      "{\n  \"id\": 0,\n  \"name\": \"\",\n  \"status\": \"available\",\n  \"tags\": [\n    {\n"
      "      \"id\": 0,\n      \"name\": \"\"\n    }\n  ]\n}");
}

TEST(SchemaWalk, SelfReferenceStopsAtTheCycle) {
  Walk w = walk_body(R"(
body: {$ref: '#/components/schemas/Node'}
components:
  schemas:
    Node:
      properties:
        kids: {type: array, items: {$ref: '#/components/schemas/Node'}}
        label: {type: string}
)");
  // The body reference puts Node on the stack, so the Node below `kids` is named but not opened:
  // no children in the outline, null in the example. The walk then goes on with `label`.
  EXPECT_EQ(w.fields, "kids:array of Node label:string");
  EXPECT_EQ(w.example, R"({"kids":[null],"label":""})");
}

TEST(SchemaWalk, InlineNestingStopsAtSeven) {
  std::string yaml = "body:\n";
  std::string indent = "  ";
  // Each level needs four more spaces: two for the entry under `properties:` and two for the
  // schema below that entry. With two spaces at level 1, l1 stands at four and its own schema at
  // six. The loop makes eight objects, one more than the walk opens.
  for (int level = 1; level <= 8; ++level) {
    yaml += indent + "type: object\n" + indent + "properties:\n" + indent + "  l" +
            std::to_string(level) + ":\n";
    indent += "    ";
  }
  yaml += indent + "type: string\n";
  Walk w = walk_body(yaml);
  // l7 is still listed with its type, but nothing below it is: l8 and the string inside it are
  // absent. In the example the same cut shows as null for l7.
  EXPECT_EQ(w.fields,
            "l1:object(l2:object(l3:object(l4:object(l5:object(l6:object(l7:object))))))");
  EXPECT_EQ(w.example, R"({"l1":{"l2":{"l3":{"l4":{"l5":{"l6":{"l7":null}}}}}}})");
}

TEST(SchemaWalk, AllOfMergesFirstFieldAndLastExample) {
  Walk w = walk_body(R"(
body:
  allOf:
    - {properties: {id: {type: integer, description: first}, a: {type: string}}}
    - {properties: {id: {type: string, example: second}, b: {type: boolean}}}
)");
  // Both parts define `id`. The field list keeps the first definition, integer, while the example
  // takes the value of the last one, "second". Within one part the fields come in name order, so
  // `a` precedes `id` although the YAML has them the other way round; the new field `b` of the
  // second part follows.
  EXPECT_EQ(w.fields, "a:string id:integer b:boolean");
  EXPECT_EQ(w.example, R"({"a":"","b":false,"id":"second"})");
  EXPECT_EQ(w.type, "object");
}

TEST(SchemaWalk, AllOfBesideProperties) {
  Json root = doc(R"(
body:
  properties: {own: {type: string}}
  allOf:
    - {properties: {inherited: {type: integer}}}
)");
  RefStack refs;
  auto [t, children] = type_and_children(root, *root.find("body"), 0, refs);
  EXPECT_EQ(t, "object");
  // When allOf is present, the properties beside it are not used: `own` appears neither in the
  // children nor in the example.
  EXPECT_EQ(outline(children), "inherited:integer");
  EXPECT_EQ(to_json(example_from_schema(root, *root.find("body"), 0, refs)), R"({"inherited":0})");
}

// One table row: a schema in YAML flow style, the type name expected for it, and the expected
// example as JSON text.
struct TypeCase {
  const char* schema;
  const char* type;
  const char* example;
};

TEST(SchemaWalk, TypesAndExamplesOfSingleSchemas) {
  // The rows fix the order of choice. A given example beats the enum, even when it is null; a
  // default beats the type; an enum gives its first value, and an empty one falls back to the
  // type. An unknown type gives an empty string, and a format that is not text is left out. A
  // reference ignores the keys beside it, so `example: blue` next to Color still gives "red". A
  // reference that cannot be resolved is named by its last path part and has null as its example.
  const TypeCase cases[] = {
      {"{type: string, enum: [a, b], example: given}", "enum: a | b", R"("given")"},
      {"{enum: [1, 2, null]}", "enum: 1 | 2 | null", "1"},
      {"{enum: [{a: 1}, true, 'x y']}", R"(enum: {"a":1} | true | x y)", R"({"a":1})"},
      {"{type: string, enum: []}", "enum: ", R"("")"},
      {"{type: string, format: uuid}", "string (uuid)",
       R"("00000000-0000-0000-0000-000000000000")"},
      {"{type: string, format: password}", "string (password)", R"("")"},
      {"{type: string, format: date}", "string (date)", R"("1970-01-01")"},
      {"{type: string, format: date-time}", "string (date-time)", R"("1970-01-01T00:00:00Z")"},
      {"{type: string, format: email}", "string (email)", R"("user@example.com")"},
      {"{type: integer, format: int64}", "integer (int64)", "0"},
      {"{type: number}", "number", "0"},
      {"{type: boolean}", "boolean", "false"},
      {"{type: 'null'}", "null", R"("")"},
      {"{type: mystery, format: 7}", "mystery", R"("")"},
      {"{type: [string, 'null']}", "string", R"("")"},
      {"{properties: {a: {type: integer}}}", "object", R"({"a":0})"},
      {"{}", "string", R"("")"},
      {"{type: object}", "object", "{}"},
      {"{type: object, properties: 5}", "object", "{}"},
      {"{type: array}", "array of object", "[null]"},
      {"{type: array, items: {type: integer}}", "array of integer", "[0]"},
      {"{type: array, items: {type: array, items: {type: string, format: date}}}",
       "array of array of string (date)", R"([["1970-01-01"]])"},
      {"{default: 5, type: string}", "string", "5"},
      {"{example: null, type: integer}", "integer", "null"},
      {"{oneOf: [], anyOf: [{type: boolean}]}", "boolean", "false"},
      {"{oneOf: 3, type: integer}", "integer", "0"},
      {"{allOf: {}, type: integer}", "object", "0"},
      {"{allOf: []}", "object", "{}"},
      {"{allOf: [{type: integer}, {example: [1]}]}", "object", "{}"},
      {"{$ref: 'other.yaml#/components/schemas/Thing'}", "Thing", "null"},
      {"{$ref: 'https://example.com/schemas/Remote.json'}", "Remote.json", "null"},
      {"{$ref: '#/components/schemas/Missing'}", "Missing", "null"},
      {"{$ref: 'plain'}", "plain", "null"},
      {"{$ref: 5, type: boolean}", "boolean", "false"},
      {"{$ref: '#/components/schemas/Color', example: blue}", "enum: red | green", R"("red")"},
      {"{$ref: '#/components/schemas/Ids'}", "array of integer", "[0]"},
      {"{oneOf: [{$ref: '#/components/schemas/Tiny'}, {type: string}]}", "Tiny", R"({"v":0})"},
      {"[1, 2]", "string", R"("")"},
      {"text", "string", R"("")"},
  };
  for (const auto& c : cases) {
    // The schema is placed on the `body:` line, so it has to fit on one line. The shared
    // components follow it, which lets any row refer to Color, Ids or Tiny; Missing is absent on
    // purpose of its row.
    std::string yaml = std::string("body: ") + c.schema + R"(
components:
  schemas:
    Color: {type: string, enum: [red, green]}
    Ids: {type: array, items: {type: integer}}
    Tiny: {properties: {v: {type: number}}}
)";
    Walk w = walk_body(yaml);
    // The schema text is added to the message because the failing row could not be told from the
    // line number alone.
    EXPECT_EQ(w.type, c.type) << c.schema;
    EXPECT_EQ(w.example, c.example) << c.schema;
  }
}

TEST(SchemaWalk, FieldsOfArraysAlternativesAndRequired) {
  Walk w = walk_body(R"(
body:
  type: array
  items:
    oneOf:
      - required: [a, 5, c]
        properties:
          a: {type: string}
          b: {anyOf: [{$ref: '#/components/schemas/Tiny'}]}
          c: {}
      - properties: {ignored: {type: string}}
components:
  schemas:
    Tiny: {properties: {v: {type: number}}}
)");
  // For an array the fields of its items are listed. Of the oneOf alternatives only the first is
  // walked, so `ignored` does not appear, and the 5 in the required list is skipped because it is
  // not a name.
  EXPECT_EQ(w.fields, "a*:string b:Tiny(v:number) c*:string");
  EXPECT_EQ(w.example, R"([{"a":"","b":{"v":0},"c":""}])");
}

TEST(SchemaWalk, RefCycleThroughAllOfOneOfAndItemsIsBounded) {
  Json root = doc(R"(
body: {$ref: '#/components/schemas/A'}
components:
  schemas:
    A:
      allOf:
        - {$ref: '#/components/schemas/B'}
        - properties: {a: {$ref: '#/components/schemas/A'}}
    B:
      oneOf:
        - {$ref: '#/components/schemas/C'}
    C:
      type: array
      items: {$ref: '#/components/schemas/A'}
)");
  Walk w = walk(root, *root.find("body"));
  // A leads through B and C to an array of A, which is already on the stack, so that branch adds
  // no fields. The second part of allOf then adds `a`, again a reference to A, named but not
  // opened. In the example the array from C is not an object and drops out of the merge, leaving
  // only `a` with null.
  EXPECT_EQ(w.fields, "a:A");
  EXPECT_EQ(w.example, R"({"a":null})");
  EXPECT_EQ(w.type, "A");
}

TEST(SchemaWalk, SiblingBranchesExpandTheSameReference) {
  Walk w = walk_body(R"(
body:
  properties:
    first: {$ref: '#/components/schemas/Tiny'}
    second: {$ref: '#/components/schemas/Tiny'}
components:
  schemas:
    Tiny: {properties: {v: {type: number}}}
)");
  // Both fields show the full Tiny. The cycle check covers the references open on the current
  // path, not everything seen so far, so leaving `first` frees Tiny for `second`.
  EXPECT_EQ(w.fields, "first:Tiny(v:number) second:Tiny(v:number)");
}

TEST(SchemaWalk, ResolveRefPointers) {
  Json root = doc(R"(
a/b: 1
a~b: 2
'': {'': 3}
x: {y: [1, 2], 'z/': {'': 4}}
'~1': 5
)");
  struct Case {
    const char* ref;
    const char* value;  // nullptr: nothing
  };
  // These are JSON Pointer rules: ~1 stands for a slash and ~0 for a tilde. The escape ~01 must
  // give the key ~1 and not a slash, so #/~01 finds 5. An empty part is a real key: #/ finds the
  // map under the empty key, and #// goes one step further to 3. Array elements cannot be
  // addressed, so #/x/y/0 finds nothing, and neither does a bare # or a reference into another
  // document.
  const Case cases[] = {
      {"#/a~1b", "1"},        {"#/a~0b", "2"},     {"#//", "3"},         {"#/x/z~1/", "4"},
      {"#/~01", "5"},         {"#/x/y", "[1,2]"},  {"#/x/y/0", nullptr}, {"#/", R"({"":3})"},
      {"#", nullptr},         {"", nullptr},       {"x", nullptr},       {"other.yaml#/x", nullptr},
      {"#/missing", nullptr}, {"#/x/y/", nullptr},
  };
  for (const auto& c : cases) {
    auto r = resolve_ref(root, c.ref);
    if (c.value == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.ref;
    } else {
      // ASSERT and not EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(r.has_value()) << c.ref;
      EXPECT_EQ(to_json(*r), c.value) << c.ref;
    }
  }
  // A target that is itself a reference is returned as it is.
  Json chained = doc("a: {$ref: '#/b'}\nb: 1\n");
  EXPECT_EQ(to_json(*resolve_ref(chained, "#/a")), R"({"$ref":"#/b"})");
}

TEST(SchemaWalk, FieldDescriptions) {
  Json root = doc(R"(
components:
  schemas:
    Described: {description: from target}
    Empty: {description: ''}
)");
  struct Case {
    const char* schema;
    const char* description;
  };
  // A non-empty description on the schema itself wins. An empty one counts as absent, so the
  // reference target is asked next; if that is empty too, missing or not text, there is no value.
  const Case cases[] = {
      {"{description: own, $ref: '#/components/schemas/Described'}", "own"},
      {"{description: '', $ref: '#/components/schemas/Described'}", "from target"},
      {"{$ref: '#/components/schemas/Empty'}", nullptr},
      {"{$ref: '#/components/schemas/Nope'}", nullptr},
      {"{description: 5}", nullptr},
      {"{}", nullptr},
  };
  for (const auto& c : cases) {
    auto d = field_description(root, doc(c.schema));
    if (c.description == nullptr) {
      EXPECT_FALSE(d.has_value()) << c.schema;
    } else {
      // The fallback text turns a missing description into an ordinary failed comparison.
      EXPECT_EQ(d.value_or("<none>"), c.description) << c.schema;
    }
  }
}

TEST(SchemaWalk, FieldDocJsonKeyOrder) {
  FieldDoc f{"pet", "Pet", true, std::nullopt, {FieldDoc{"id", "integer", false, "the id", {}}}};
  // An absent description is written as null and an empty child list as [], so both keys are
  // present in the output.
  EXPECT_EQ(
      fields_json({f}),
      R"([{"name":"pet","schemaType":"Pet","required":true,"description":null,"children":[)"
      R"({"name":"id","schemaType":"integer","required":false,"description":"the id","children":[]}]}])");
}

}  // namespace
}  // namespace corvane::engine
