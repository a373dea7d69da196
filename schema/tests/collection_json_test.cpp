/*
 * Tests the JSON form of a collection: the exact text written, reading it back, how null and
 * absent fields are treated, and the messages for wrong input. One fixture with both filled and
 * nearly empty records feeds the writing and round-trip tests. Reading takes two steps, parse_json
 * and then collection_from_json, and the error cases are about the second.
 */
#include <gtest/gtest.h>

#include "corvane/schema/collection.hpp"

namespace corvane::schema {
namespace {

// Pairs filled records with sparse ones, so a test sees both what is written and what is left out.
// Changing a value here means changing the expected text in WritesTableOrderAndOmitsLikeYaml.
Collection full_collection() {
  Collection c;
  c.formatVersion = 3;
  c.name = "demo";
  Request r;
  r.name = "create";
  r.protocol = Protocol::grpc;
  r.method = HttpMethod::PATCH;
  r.url = "{{base}}/x";
  // Given as b before a on purpose: the expected JSON lists a first, so the output order does not
  // follow the order given here.
  r.query = {{"b", "2"}, {"a", "1"}};
  r.headers = {{"Accept", "*/*"}};
  // The line break and the quotes make the writer escape the content.
  r.body = Body{"text/plain", "line\n\"q\""};
  r.auth = AuthRef{"main"};
  c.requests.push_back(r);
  // Sets just a name and a URL; the expected text shows protocol http and method GET for it, and
  // no query, headers, body or auth.
  Request bare;
  bare.name = "bare";
  bare.url = "u";
  c.requests.push_back(bare);
  c.environments.push_back(Environment{"dev", {{"port", "8080"}}});
  // Without variables, the variables key is left out and only the name is written.
  c.environments.push_back(Environment{"empty", {}});
  c.pipelines.push_back(Pipeline{"p",
                                 {PipelineStep{"create",
                                               {Extraction{"id", ExtractSource::header, "Location"},
                                                Extraction{"s", ExtractSource::status, {}}}}}});
  c.specSources.push_back(SpecSource{"api", "spec.yaml"});
  // Has no settings beyond its kind, so it is written with name and kind alone, in contrast to the
  // apiKey provider after it.
  c.authProviders.push_back(AuthProvider{"main", AuthProviderKind::script});
  AuthProvider key{"key", AuthProviderKind::apiKey};
  key.key = "X-Key";
  key.value = "{{apiKey}}";
  key.in = ApiKeyLocation::query;
  c.authProviders.push_back(key);
  return c;
}

// Compares the whole text, so key order, omitted fields and escaping are all fixed by this one
// string.
TEST(CollectionJson, WritesTableOrderAndOmitsLikeYaml) {
  EXPECT_EQ(
      to_json_text(full_collection()),
      R"({"formatVersion":3,"name":"demo","requests":[{"name":"create","protocol":"grpc","method":"PATCH",)"
      R"("url":"{{base}}/x","query":{"a":"1","b":"2"},"headers":{"Accept":"*/*"},)"
      R"("body":{"contentType":"text/plain","content":"line\n\"q\""},"auth":{"provider":"main"}},)"
      R"({"name":"bare","protocol":"http","method":"GET","url":"u"}],)"
      R"("environments":[{"name":"dev","variables":{"port":"8080"}},{"name":"empty"}],)"
      R"("pipelines":[{"name":"p","steps":[{"request":"create","extract":[{"var":"id","from":"header",)"
      R"("path":"Location"},{"var":"s","from":"status"}]}]}],"specSources":[{"name":"api","location":"spec.yaml"}],)"
      R"("authProviders":[{"name":"main","kind":"script"},)"
      R"({"name":"key","kind":"apiKey","key":"X-Key","value":"{{apiKey}}","in":"query"}]})");
  // With nothing but the version and the name set, no empty lists appear in the output.
  Collection minimal;
  minimal.formatVersion = 1;
  minimal.name = "x";
  EXPECT_EQ(to_json_text(minimal), R"({"formatVersion":1,"name":"x"})");
}

TEST(CollectionJson, ReadsBackWhatItWrites) {
  Collection c = full_collection();
  auto json = parse_json(to_json_text(c));
  ASSERT_TRUE(json.ok()) << json.error();
  auto back = collection_from_json(*json);
  ASSERT_TRUE(back.ok()) << back.error();
  // Compares whole collections, so a field lost in writing or in reading shows up if the fixture
  // sets it.
  EXPECT_EQ(*back, c);
}

// The input also leaves out protocol, which then reads as http, and carries an unknown notes key,
// which is ignored and not refused.
TEST(CollectionJson, NullMeansAbsentForOptionalRecordsAndPath) {
  auto json = parse_json(
      R"({"formatVersion":1,"name":"x","requests":[{"name":"a","method":"GET","url":"u","body":null,"auth":null}],)"
      R"("pipelines":[{"name":"p","steps":[{"request":"a","extract":[{"var":"v","from":"body","path":null},)"
      R"({"var":"w","from":"body","path":""}]}]}],"notes":{"anything":[1,2]}})");
  ASSERT_TRUE(json.ok());
  auto c = collection_from_json(*json);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_FALSE(c->requests[0].body.has_value());
  EXPECT_FALSE(c->requests[0].auth.has_value());
  EXPECT_EQ(c->requests[0].protocol, Protocol::http);
  EXPECT_FALSE(c->pipelines[0].steps[0].extract[0].path.has_value());
  // An empty path is still a path: it stays present and empty, unlike the null before it.
  EXPECT_EQ(c->pipelines[0].steps[0].extract[1].path, std::optional<std::string>(""));
}

TEST(CollectionJson, ErrorsNameTheKeyAndStayStrictAboutTypes) {
  // Each row pairs a document with its complete message. The version rows separate a wrong type,
  // such as "1" or 1.0, from a right type out of range, such as -1 or 4294967296, which is 2^32
  // and one too large for u32. Null is refused for lists, maps and required strings, and variant
  // names are matched with their case, so get and Script both fail.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "invalid type: sequence, expected struct Collection"},
      {R"({"name":"x"})", "missing field `formatVersion`"},
      {R"({"formatVersion":1})", "missing field `name`"},
      {R"({"formatVersion":"1","name":"x"})",
       "formatVersion: invalid type: string \"1\", expected u32"},
      {R"({"formatVersion":1.0,"name":"x"})",
       "formatVersion: invalid type: floating point `1.0`, expected u32"},
      {R"({"formatVersion":-1,"name":"x"})",
       "formatVersion: invalid value: integer `-1`, expected u32"},
      {R"({"formatVersion":4294967296,"name":"x"})",
       "formatVersion: invalid value: integer `4294967296`, expected u32"},
      {R"({"formatVersion":1,"name":5})", "name: invalid type: integer `5`, expected a string"},
      {R"({"formatVersion":1,"name":null})", "name: invalid type: null, expected a string"},
      {R"({"formatVersion":1,"name":true})",
       "name: invalid type: boolean `true`, expected a string"},
      {R"({"formatVersion":1,"name":"x","requests":null})",
       "requests: invalid type: null, expected a sequence"},
      {R"({"formatVersion":1,"name":"x","requests":[{"name":"a","url":"u"}]})",
       "requests[0]: missing field `method`"},
      {R"({"formatVersion":1,"name":"x","requests":[{"name":"a","method":"get","url":"u"}]})",
       "requests[0].method: unknown variant `get`, expected one of `GET`, `HEAD`, `POST`, `PUT`, "
       "`PATCH`, `DELETE`, "
       "`OPTIONS`"},
      {R"({"formatVersion":1,"name":"x","requests":[{"name":"a","method":1,"url":"u"}]})",
       "requests[0].method: invalid type: integer `1`, expected variant identifier"},
      {R"({"formatVersion":1,"name":"x","requests":[{"name":"a","method":"GET","url":"u","headers":{"n":1}}]})",
       "requests[0].headers.n: invalid type: integer `1`, expected a string"},
      {R"({"formatVersion":1,"name":"x","requests":[{"name":"a","method":"GET","url":"u","query":null}]})",
       "requests[0].query: invalid type: null, expected a map"},
      {R"({"formatVersion":1,"name":"x","requests":[{"name":"a","method":"GET","url":"u","body":"x"}]})",
       "requests[0].body: invalid type: string \"x\", expected struct Body"},
      {R"({"formatVersion":1,"name":"x","requests":[{"name":"a","method":"GET","url":"u","body":{}}]})",
       "requests[0].body: missing field `contentType`"},
      {R"({"formatVersion":1,"name":"x","pipelines":[{"name":"p","steps":[{"request":"r","extract":[{"var":"v",)"
       R"("from":"body","path":7}]}]}]})",
       "pipelines[0].steps[0].extract[0].path: invalid type: integer `7`, expected a string"},
      {R"({"formatVersion":1,"name":"x","authProviders":[{"name":"a","kind":"Script"}]})",
       "authProviders[0].kind: unknown variant `Script`, expected one of `script`, `integration`, "
       "`basic`, `bearer`, `apiKey`, `digest`, `oauth2`, `awsSigV4`"},
      {R"({"formatVersion":1,"name":"x","authProviders":[{"name":"a","kind":"basic","password":5}]})",
       "authProviders[0].password: invalid type: integer `5`, expected a string"},
  };
  for (const auto& [text, message] : cases) {
    auto json = parse_json(text);
    // The parse must succeed, so that the error compared below comes from the collection reader.
    ASSERT_TRUE(json.ok()) << text;
    auto c = collection_from_json(*json);
    ASSERT_FALSE(c.ok()) << text;
    EXPECT_EQ(c.error(), message) << text;
  }
}

TEST(CollectionJson, SameCollectionSameKeysInBothForms) {
  // The keys written in the JSON form are exactly the keys written in the YAML text.
  Collection c = full_collection();
  std::string yaml = *to_yaml(c);
  auto json = parse_json(to_json_text(c));
  ASSERT_TRUE(json.ok());
  // Index 1 is the bare request, whose keys are few enough to list in full.
  const Json& first = json->find("requests")->as_array()[1];
  std::vector<std::string> keys;
  for (const auto& m : first.as_object()) keys.push_back(m.key);
  // The parsed object yields its keys alphabetically, not in written order, so this checks which
  // keys exist and not how they are arranged.
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "name", "protocol", "url"}));
  // The match runs on into the next section's key, which proves that nothing follows url in the
  // bare request.
  EXPECT_NE(yaml.find("- name: bare\n  protocol: http\n  method: GET\n  url: u\nenvironments:"),
            std::string::npos);
  // Likewise, pipelines directly after the name shows that the empty environment has no variables
  // key in YAML; the size of 1 below shows the same for JSON.
  EXPECT_NE(yaml.find("- name: empty\npipelines:"), std::string::npos);
  EXPECT_EQ(json->find("environments")->as_array()[1].size(), 1u);
}

}  // namespace
}  // namespace corvane::schema
