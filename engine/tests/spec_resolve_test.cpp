/*
 * Resolves small YAML descriptions into endpoint records and pins the outcome field by field:
 * order, URLs, names, parameters, bodies, tags and responses. The usual path is YAML text through
 * doc into a Json tree, then through resolve_spec_document into a ResolvedSpec, which is checked
 * directly or as its JSON text. append_resolved_spec_json writes that JSON straight from the tree
 * and must agree with the records. The last test bounds the work done on schemas that fan out
 * through references.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "corvane/engine/spec.hpp"
#include "corvane/schema/yaml_value.hpp"
#include "support/schema_walk_json.hpp"

namespace corvane::engine {
namespace {

// Uses EXPECT because ASSERT needs a function that returns void. On a parse error the test is
// marked failed and goes on with a default Json.
Json doc(std::string_view yaml) {
  auto r = schema::json_from_yaml(yaml);
  EXPECT_TRUE(r) << r.error();
  return r ? r.value() : Json();
}

// A failure gives an empty spec and the test runs on, so callers check endpoints.size() before
// they index into it.
ResolvedSpec resolve(std::string_view yaml) {
  auto r = resolve_spec_document(doc(yaml));
  EXPECT_TRUE(r) << r.error().text();
  return r ? r.value() : ResolvedSpec{};
}

// Joins method and URL with single spaces in endpoint order, so one string comparison checks which
// endpoints exist and how they are sorted.
std::string urls(const ResolvedSpec& spec) {
  std::string out;
  for (const auto& e : spec.endpoints) {
    if (!out.empty()) out += " ";
    out += std::string(schema::to_text(e.request.method)) + " " + e.request.url;
  }
  return out;
}

// Covers a root that is text, a list, a number or empty, and a paths value that is absent, a list
// or null. All share one message.
TEST(ResolveSpec, DocumentsWithoutPathsFail) {
  for (const char* yaml :
       {"just text", "[1, 2]", "openapi: 3.1.0", "paths: [a]", "paths: ~", "", "5"}) {
    auto r = resolve_spec_document(doc(yaml));
    ASSERT_FALSE(r) << yaml;
    EXPECT_EQ(r.error().text(), "spec resolution failed: document has no `paths` object");
    // The marker shows that a failed call leaves the caller's buffer as it was, with no partial
    // JSON appended.
    std::string out = "untouched";
    auto w = append_resolved_spec_json(out, doc(yaml));
    ASSERT_FALSE(w);
    EXPECT_EQ(out, "untouched");
  }
  // An empty paths object is valid and gives no endpoints, unlike a missing or null one.
  auto empty = resolve_spec_document(doc("paths: {}"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->endpoints.empty());
  EXPECT_EQ(to_json_text(empty.value()), R"({"tags":[],"endpoints":[]})");
}

TEST(ResolveSpec, BaseUrl) {
  struct Case {
    const char* servers;
    const char* url;
  };
  const Case cases[] = {
      {"", "{{baseUrl}}/p/{{id}}"},
      {"servers: []", "{{baseUrl}}/p/{{id}}"},
      {"servers: [{url: 'https://api.example.com/v1///'}]", "https://api.example.com/v1/p/{{id}}"},
      {"servers: [{url: /api}, {url: 'https://second.example.com'}]", "{{baseUrl}}/p/{{id}}"},
      {"servers: [{url: 'http://{region}.example.com:{port}'}]",
       "http://{region}.example.com:{port}/p/{{id}}"},
      {"servers: [{url: 5}]", "{{baseUrl}}/p/{{id}}"},
      {"servers: {url: 'https://x.example.com'}", "{{baseUrl}}/p/{{id}}"},
      {"servers: [{url: 'HTTPS://x.example.com'}]", "{{baseUrl}}/p/{{id}}"},
      {"servers: [{url: 'ftp://x.example.com'}]", "{{baseUrl}}/p/{{id}}"},
      {"servers: [{url: 'http://'}]", "http:/p/{{id}}"},
  };
  for (const auto& c : cases) {
    // The servers text becomes the first line of the document; when it is empty, that line is
    // blank and the document has no servers key.
    ResolvedSpec spec = resolve(std::string(c.servers) + "\npaths:\n  /p/{id}:\n    get: {}\n");
    ASSERT_EQ(spec.endpoints.size(), 1u) << c.servers;
    EXPECT_EQ(spec.endpoints[0].request.url, c.url) << c.servers;
    // The identity the interface keys endpoints by follows the same base URL.
    EXPECT_EQ(spec.endpoints[0].id, std::string("GET ") + c.url) << c.servers;
    // The path stays as written in the description, with single braces and no base URL.
    EXPECT_EQ(spec.endpoints[0].path, "/p/{id}") << c.servers;
  }
}

// Paths come out sorted, not as written, and methods in the fixed order GET, POST, PUT, PATCH,
// DELETE, HEAD, OPTIONS. Keys must match in lower case, so Options under /b gives nothing, and
// neither do trace or parameters. A method whose value is plain text, as options under /a, still
// gives an endpoint, but a path whose value is not an object gives none.
TEST(ResolveSpec, PathAndMethodOrder) {
  ResolvedSpec spec = resolve(R"(
paths:
  /b:
    trace: {}
    delete: {}
    get: {}
    parameters: []
    Options: {}
  /a:
    options: x
    head: {}
    patch: {}
    put: {}
    post: {}
    get: {}
    delete: {}
  /users/{id}/posts/{postId}:
    get: {}
  /c: not an object
)");
  EXPECT_EQ(urls(spec),
            "GET {{baseUrl}}/a POST {{baseUrl}}/a PUT {{baseUrl}}/a PATCH {{baseUrl}}/a DELETE "
            "{{baseUrl}}/a "
            "HEAD {{baseUrl}}/a OPTIONS {{baseUrl}}/a GET {{baseUrl}}/b DELETE {{baseUrl}}/b "
            "GET {{baseUrl}}/users/{{id}}/posts/{{postId}}");
  EXPECT_EQ(spec.endpoints.back().request.name, "GET /users/{id}/posts/{postId}");
  // /a yields seven endpoints, so index 6 is its last, OPTIONS.
  EXPECT_EQ(spec.endpoints[6].request.name, "OPTIONS /a");
  std::string ids;
  std::string paths;
  for (const auto& e : spec.endpoints) {
    ids += (ids.empty() ? "" : " ") + e.id;
    paths += (paths.empty() ? "" : " ") + e.path;
  }
  // With no operationId or servers given, each id is the method and URL, the same text that urls
  // builds.
  EXPECT_EQ(ids, urls(spec));
  EXPECT_EQ(paths, "/a /a /a /a /a /a /a /b /b /users/{id}/posts/{postId}");
}

// The name is operationId if that is text, else summary if that is text, else the method and path.
// Empty text still counts as text: post is named "" although it has a summary. A number or a list
// is passed over, so put takes Replace and delete falls through to DELETE /a.
TEST(ResolveSpec, Names) {
  ResolvedSpec spec = resolve(R"(
paths:
  /a:
    get: {operationId: listA, summary: List}
    post: {operationId: '', summary: Create}
    put: {operationId: 5, summary: Replace}
    patch: {summary: ''}
    delete: {operationId: [x], summary: 7}
)");
  ASSERT_EQ(spec.endpoints.size(), 5u);
  EXPECT_EQ(spec.endpoints[0].request.name, "listA");
  EXPECT_EQ(spec.endpoints[1].request.name, "");
  EXPECT_EQ(spec.endpoints[1].summary.value_or("<null>"), "Create");
  EXPECT_EQ(spec.endpoints[2].request.name, "Replace");
  EXPECT_EQ(spec.endpoints[3].request.name, "");
  // The same empty summary gives an empty name but no summary: the name takes any text, while the
  // summary field drops empty text.
  EXPECT_FALSE(spec.endpoints[3].summary.has_value());
  EXPECT_EQ(spec.endpoints[4].request.name, "DELETE /a");
  EXPECT_FALSE(spec.endpoints[4].summary.has_value());
}

// Parameters of the path come first, then those of the operation, and a repeated name such as q is
// kept twice instead of being overridden. A reference is followed for one step: Limit resolves,
// while Chained, which points to another reference, is dropped like Missing. Entries without a
// text name are dropped too. Of the twelve entries, seven remain.
TEST(ResolveSpec, Parameters) {
  ResolvedSpec spec = resolve(R"(
components:
  parameters:
    Limit: {name: limit, in: query, required: true, schema: {type: integer}, description: How many}
    Chained: {$ref: '#/components/parameters/Limit'}
paths:
  /items/{id}:
    parameters:
      - {name: id, in: path, required: false, schema: {type: string, format: uuid}}
      - {name: q, in: query}
    get:
      parameters:
        - {name: q, in: query, required: 'yes', description: ''}
        - {$ref: '#/components/parameters/Limit'}
        - {$ref: '#/components/parameters/Missing'}
        - {$ref: '#/components/parameters/Chained'}
        - {name: X-Trace, in: header, schema: {type: ''}}
        - {name: session, in: cookie, schema: {$ref: '#/x'}}
        - {name: odd, in: body, schema: {type: [string]}}
        - {name: 5, in: query}
        - {in: query}
        - not a parameter
)");
  ASSERT_EQ(spec.endpoints.size(), 1u);
  const auto& e = spec.endpoints[0];
  std::string got;
  for (const auto& p : e.parameters) {
    std::string line;
    append_json(line, p);
    got += line + "\n";
  }
  // Required needs a real boolean, so 'yes' reads as false, but a path parameter is required even
  // when the description says false. An empty schema type stays as "", whereas a type list or a
  // schema given by reference gives null. An empty description becomes null.
  EXPECT_EQ(
      got,
      R"({"name":"id","location":"path","required":true,"schemaType":"string","description":null})"
      "\n"
      R"({"name":"q","location":"query","required":false,"schemaType":null,"description":null})"
      "\n"
      R"({"name":"q","location":"query","required":false,"schemaType":null,"description":null})"
      "\n"
      R"({"name":"limit","location":"query","required":true,"schemaType":"integer","description":"How many"})"
      "\n"
      R"({"name":"X-Trace","location":"header","required":false,"schemaType":"","description":null})"
      "\n"
      R"({"name":"session","location":"cookie","required":false,"schemaType":null,"description":null})"
      "\n"
      R"({"name":"odd","location":"body","required":false,"schemaType":null,"description":null})"
      "\n");
  // The request maps hold one empty value per name, so the two q entries become one. Path, cookie
  // and body parameters go into neither map.
  EXPECT_EQ(e.request.query, (schema::TextMap{{"limit", ""}, {"q", ""}}));
  EXPECT_EQ(e.request.headers, (schema::TextMap{{"X-Trace", ""}}));
}

// One request body in YAML flow style and the body expected from it. When content_type is nullptr
// the content is not looked at.
struct BodyCase {
  const char* name;
  const char* request_body;
  const char* content_type;  // nullptr: no body
  const char* content;
};

// application/json wins if present, else the first media type in sorted order, so the form type
// comes before text/plain. The content is the example, else the value of the first examples entry
// by sorted name, else a sample built from the schema, else {} for a JSON type and empty text for
// others. A null example counts as present and gives null, not the 0 its integer schema would
// give.
TEST(ResolveSpec, RequestBodies) {
  const BodyCase cases[] = {
      {"json preferred",
       "{content: {application/xml: {example: '<a/>'}, application/json: {example: {b: 1, a: "
       "[true]}}}}",
       "application/json", "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}"},
      {"first key otherwise", "{content: {text/plain: {}, application/x-www-form-urlencoded: {}}}",
       "application/x-www-form-urlencoded", ""},
      {"no example, json type", "{content: {application/vnd.api+json: {}}}",
       "application/vnd.api+json", "{}"},
      {"text example is unquoted", "{content: {application/json: {example: 'a \"quoted\" text'}}}",
       "application/json", "a \"quoted\" text"},
      {"null example", "{content: {application/json: {example: null, schema: {type: integer}}}}",
       "application/json", "null"},
      {"empty containers", "{content: {application/json: {example: {a: {}, b: []}}}}",
       "application/json", "{\n  \"a\": {},\n  \"b\": []\n}"},
      {"numbers", "{content: {application/json: {example: [1.5, -0.0, 1e300, 2]}}}",
       "application/json", "[\n  1.5,\n  -0.0,\n  1e300,\n  2\n]"},
      {"examples first entry",
       "{content: {application/json: {examples: {b: {value: 2}, a: {value: 1}}, schema: {type: "
       "string}}}}",
       "application/json", "1"},
      {"examples entry by reference falls to schema",
       "{content: {application/json: {examples: {a: {$ref: '#/x'}}, schema: {type: boolean}}}}",
       "application/json", "false"},
      {"empty examples falls to schema",
       "{content: {application/json: {examples: {}, schema: {type: integer}}}}", "application/json",
       "0"},
      {"schema example",
       "{content: {application/json: {schema: {properties: {n: {type: string, format: email}}}}}}",
       "application/json", "{\n  \"n\": \"user@example.com\"\n}"},
      {"schema with broken ref", "{content: {application/json: {schema: {$ref: '#/nope'}}}}",
       "application/json", "null"},
      {"media not an object", "{content: {text/plain: 5}}", "text/plain", ""},
      {"requestBody by reference", "{$ref: '#/components/requestBodies/B'}", nullptr, nullptr},
      {"empty content", "{content: {}}", nullptr, nullptr},
      {"content not an object", "{content: [1]}", nullptr, nullptr},
      {"no content", "{description: nothing}", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // The component B exists in every case, so the by-reference case has a valid target and still
    // gives no body: a requestBody reference is not followed.
    std::string yaml = std::string(
                           "components: {requestBodies: {B: {content: {application/json: {}}}}}\n"
                           "paths:\n  /p:\n    post:\n      requestBody: ") +
                       c.request_body + "\n";
    ResolvedSpec spec = resolve(yaml);
    ASSERT_EQ(spec.endpoints.size(), 1u) << c.name;
    const auto& e = spec.endpoints[0];
    if (c.content_type == nullptr) {
      EXPECT_FALSE(e.request.body.has_value()) << c.name;
      EXPECT_FALSE(e.bodyDoc.has_value()) << c.name;
      // There is no body to dereference in these cases, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(e.request.body.has_value()) << c.name;
    EXPECT_EQ(e.request.body->contentType, c.content_type) << c.name;
    EXPECT_EQ(e.request.body->content, c.content) << c.name;
    ASSERT_TRUE(e.bodyDoc.has_value()) << c.name;
    EXPECT_EQ(e.bodyDoc->contentType, c.content_type) << c.name;
  }
}

// Fields and sample keys are sorted, so age precedes name although the schema lists name first. A
// field is required when the schema's own required list names it, separately from the required
// flag of the whole body.
TEST(ResolveSpec, BodyDocFields) {
  ResolvedSpec spec = resolve(R"(
paths:
  /p:
    post:
      requestBody:
        required: true
        description: The pet
        content:
          application/json:
            schema:
              required: [name]
              properties:
                name: {type: string, description: Pet name}
                age: {type: integer}
    put:
      requestBody: {required: 'true', description: '', content: {text/plain: {}}}
)");
  ASSERT_EQ(spec.endpoints.size(), 2u);
  std::string out;
  append_json(out, spec.endpoints[0]);
  EXPECT_EQ(
      out,
      R"({"request":{"name":"POST /p","protocol":"http","method":"POST","url":"{{baseUrl}}/p",)"
      R"("body":{"contentType":"application/json","content":"{\n  \"age\": 0,\n  \"name\": \"\"\n}"}},)"
      R"("tag":null,"summary":null,"description":null,"parameters":[],"responses":[],)"
      R"("bodyDoc":{"contentType":"application/json","required":true,"description":"The pet","fields":[)"
      R"({"name":"age","schemaType":"integer","required":false,"description":null,"children":[]},)"
      R"({"name":"name","schemaType":"string","required":true,"description":"Pet name","children":[]}]},)"
      R"("path":"/p","id":"POST {{baseUrl}}/p","authProvider":null,"authNote":null})");
  // The text 'true' is not a boolean, so the body is optional, and the empty description is
  // dropped. text/plain has no schema here and so no fields.
  const auto& put = spec.endpoints[1];
  ASSERT_TRUE(put.bodyDoc.has_value());
  EXPECT_FALSE(put.bodyDoc->required);
  EXPECT_FALSE(put.bodyDoc->description.has_value());
  EXPECT_TRUE(put.bodyDoc->fields.empty());
}

// A declared tag needs a text name, so the nameless entry and the one named 7 are left out. An
// endpoint takes the first item of its tags, declared or not; when that item is not text, as with
// [5, pets], it has no tag and pets is not tried. An empty text is kept. Summary and description
// on the path are not passed down to the operation.
TEST(ResolveSpec, TagsSummaryAndResponses) {
  ResolvedSpec spec = resolve(R"(
tags:
  - {name: pets, description: Everything about pets}
  - {description: no name}
  - {name: store, description: ''}
  - {name: 7}
paths:
  /p:
    summary: path summary
    description: path description
    get:
      tags: [undeclared, pets]
      description: Lists
      responses:
        default: {description: Error}
        '404': {description: '', content: {}}
        200: {description: OK, content: {text/plain: {}, application/json: {}}}
        '500': {$ref: '#/components/responses/E'}
    post:
      tags: [5, pets]
      responses: [1]
    put:
      tags: ['']
)");
  // Copies the tags into a spec without endpoints, so the expected JSON holds the tags alone.
  EXPECT_EQ(
      to_json_text(ResolvedSpec{spec.tags, {}}),
      R"({"tags":[{"name":"pets","description":"Everything about pets"},{"name":"store","description":null}],"endpoints":[]})");
  ASSERT_EQ(spec.endpoints.size(), 3u);
  const auto& get = spec.endpoints[0];
  EXPECT_EQ(get.tag.value_or("<null>"), "undeclared");
  EXPECT_FALSE(get.summary.has_value());
  EXPECT_EQ(get.description.value_or("<null>"), "Lists");
  std::string responses;
  for (const auto& r : get.responses) {
    responses += r.status + "|" + r.description.value_or("<null>") + "|" +
                 r.contentType.value_or("<null>") + " ";
  }
  // Statuses come out sorted, with default last since digits sort before letters, and the unquoted
  // key 200 reads as text. The 500 entry, whose reference has no target in this document, still
  // gets a row with nulls.
  EXPECT_EQ(responses,
            "200|OK|application/json 404|<null>|<null> 500|<null>|<null> default|Error|<null> ");
  EXPECT_FALSE(spec.endpoints[1].tag.has_value());
  EXPECT_TRUE(spec.endpoints[1].responses.empty());
  EXPECT_EQ(spec.endpoints[2].tag.value_or("<null>"), "");
}

// A list or a null in place of an operation is treated as an empty one: the endpoint exists with a
// default name and still takes the parameters of its path.
TEST(ResolveSpec, OperationThatIsNotAnObject) {
  ResolvedSpec spec = resolve(R"(
paths:
  /p:
    parameters: [{name: h, in: header}]
    get: [1, 2]
    post: ~
)");
  ASSERT_EQ(spec.endpoints.size(), 2u);
  std::string out;
  append_json(out, spec.endpoints[0]);
  EXPECT_EQ(
      out,
      R"({"request":{"name":"GET /p","protocol":"http","method":"GET","url":"{{baseUrl}}/p","headers":{"h":""}},)"
      R"("tag":null,"summary":null,"description":null,)"
      R"("parameters":[{"name":"h","location":"header","required":false,"schemaType":null,"description":null}],)"
      R"("responses":[],"bodyDoc":null,"path":"/p","id":"GET {{baseUrl}}/p",)"
      R"("authProvider":null,"authNote":null})");
  EXPECT_EQ(spec.endpoints[1].request.name, "POST /p");
}

// Pet refers to itself through the items of kids, so both ways of resolving must also end on a
// recursive schema.
TEST(ResolveSpec, StreamedJsonEqualsTheRecords) {
  const char* yaml = R"(
servers: [{url: 'https://petstore.example.com/v2/'}]
tags: [{name: pet}]
paths:
  /pet/{petId}:
    get:
      operationId: getPet
      tags: [pet]
      parameters: [{name: petId, in: path, schema: {type: integer}}]
      responses: {'200': {description: ok, content: {application/json: {}}}}
    post:
      requestBody: {content: {application/json: {schema: {$ref: '#/components/schemas/Pet'}}}}
  /store: {get: {summary: Inventory}}
components:
  schemas:
    Pet: {properties: {id: {type: integer}, kids: {type: array, items: {$ref: '#/components/schemas/Pet'}}}}
)";
  Json d = doc(yaml);
  auto records = resolve_spec_document(d);
  ASSERT_TRUE(records);
  std::string streamed;
  ASSERT_TRUE(append_resolved_spec_json(streamed, d));
  // Compared as text, so key order, spacing and nulls must match too, not just the parsed values.
  EXPECT_EQ(streamed, to_json_text(records.value()));
  // The text is JSON, and the resolver leaves the document as it was.
  EXPECT_TRUE(schema::parse_json(streamed));
  EXPECT_EQ(d, doc(yaml));
}

// Counts fields at every depth, because a cap on the top level alone would miss the growth in the
// children.
std::size_t count_fields(const std::vector<FieldDoc>& fields) {
  std::size_t n = fields.size();
  for (const auto& f : fields) n += count_fields(f.children);
  return n;
}

TEST(ResolveSpec, WideSchemasReferringToEachOtherStayBounded) {
  // Each schema has 300 properties referring to the next: 300^3 fields within the depth limit,
  // from a document of a few hundred kilobytes.
  std::string yaml =
      "paths:\n  /p:\n    post:\n      requestBody: {content: {application/json: {schema: "
      "{$ref: '#/components/schemas/S0'}}}}\n    put:\n      requestBody: {content: "
      "{application/json: {schema: {$ref: '#/components/schemas/S0'}}}}\n"
      "components:\n  schemas:\n";
  // S0, S1 and S2 point each property at the next schema, and S3 ends the chain with plain
  // strings.
  for (int s = 0; s < 4; ++s) {
    yaml += "    S" + std::to_string(s) + ":\n      properties:\n";
    for (int p = 0; p < 300; ++p) {
      yaml += "        p" + std::to_string(p) + ": " +
              (s < 3 ? "{$ref: '#/components/schemas/S" + std::to_string(s + 1) + "'}"
                     : "{type: string}") +
              "\n";
    }
  }
  // The clock starts once the text is built, but the time still includes parsing the YAML inside
  // resolve.
  auto started = std::chrono::steady_clock::now();
  ResolvedSpec spec = resolve(yaml);
  ASSERT_EQ(spec.endpoints.size(), 2u);
  std::size_t fields = 0;
  for (const auto& e : spec.endpoints) fields += count_fields(e.bodyDoc->fields);
  // Two endpoints walk the same schema, each with its own budget, hence the factor of two.
  EXPECT_LE(fields, 2 * WalkBudget::kPerWalk);
  // The first body still shows its schema's own fields in full.
  EXPECT_EQ(spec.endpoints[0].bodyDoc->fields.size(), 300u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));

  // An unbudgeted walk of a narrow slice gives the full tree.
  Json d = doc(yaml);
  RefStack refs;
  // The property p0 is itself a reference to S3, so the type shown is the schema's name and the
  // children are its 300 strings.
  auto [t, children] =
      type_and_children(d, *resolve_ref(d, "#/components/schemas/S2/properties/p0"), 0, refs);
  EXPECT_EQ(t, "S3");
  EXPECT_EQ(children.size(), 300u);
}

}  // namespace
}  // namespace corvane::engine
