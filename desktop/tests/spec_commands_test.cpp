#include <gtest/gtest.h>

#include <future>

#include "commands/spec.hpp"
#include "corvane/desktop/dispatcher.hpp"
#include "test_dir.hpp"

namespace corvane::desktop {
namespace {

using testing::TestDir;

CommandReply call(std::string_view name, const Json& args) {
  std::promise<CommandReply> p;
  auto f = p.get_future();
  bool handled = dispatch(name, args, [&p](CommandReply r) { p.set_value(std::move(r)); });
  EXPECT_TRUE(handled) << name;
  return handled ? f.get() : CommandReply::error(ErrorKind::UnknownCommand, "not handled");
}

CommandReply resolve_spec(const std::string& location) {
  return call("resolve_spec", Json::object({{"location", Json(location)}}));
}

const char* kPetsYaml = R"(openapi: 3.0.3
info: {title: Pets, version: '1'}
servers:
  - url: https://pets.example.com/v1/
tags:
  - name: pets
    description: Pets and their owners
paths:
  /pets/{petId}:
    get:
      operationId: getPet
      tags: [pets]
      parameters:
        - {name: petId, in: path, schema: {type: integer}}
      responses:
        200: {description: A pet}
  /pets:
    post:
      summary: Add a pet
      requestBody:
        content:
          application/json:
            schema:
              required: [name]
              properties:
                name: {type: string}
                born: {type: string, format: date}
)";

const char* kPetsJson = R"({
  "paths": {
    "/pets": {"post": {"summary": "Add a pet", "requestBody": {"content": {"application/json": {"schema": {
      "required": ["name"], "properties": {"name": {"type": "string"}, "born": {"type": "string", "format": "date"}}}}}}}},
    "/pets/{petId}": {"get": {"operationId": "getPet", "tags": ["pets"],
      "parameters": [{"name": "petId", "in": "path", "schema": {"type": "integer"}}],
      "responses": {"200": {"description": "A pet"}}}}
  },
  "info": {"version": "1", "title": "Pets"},
  "openapi": "3.0.3",
  "tags": [{"name": "pets", "description": "Pets and their owners"}],
  "servers": [{"url": "https://pets.example.com/v1/"}]
})";

const char* kPetsSpec =
    R"({"tags":[{"name":"pets","description":"Pets and their owners"}],"endpoints":[)"
    R"({"request":{"name":"Add a pet","protocol":"http","method":"POST","url":"https://pets.example.com/v1/pets",)"
    R"("body":{"contentType":"application/json","content":"{\n  \"born\": \"1970-01-01\",\n  \"name\": \"\"\n}"}},)"
    R"("tag":null,"summary":"Add a pet","description":null,"parameters":[],"responses":[],)"
    R"("bodyDoc":{"contentType":"application/json","required":false,"description":null,"fields":[)"
    R"x({"name":"born","schemaType":"string (date)","required":false,"description":null,"children":[]},)x"
    R"({"name":"name","schemaType":"string","required":true,"description":null,"children":[]}]}},)"
    R"({"request":{"name":"getPet","protocol":"http","method":"GET","url":"https://pets.example.com/v1/pets/{{petId}}"},)"
    R"("tag":"pets","summary":null,"description":null,)"
    R"("parameters":[{"name":"petId","location":"path","required":true,"schemaType":"integer","description":null}],)"
    R"("responses":[{"status":"200","description":"A pet","contentType":null}],"bodyDoc":null}]})";

TEST(SpecCommands, ResolveSpecReturnsSpecThenSortedDocument) {
  TestDir d;
  auto yaml = resolve_spec(d.write("pets.yaml", kPetsYaml));
  ASSERT_EQ(yaml.kind, CommandReply::Kind::Ok) << yaml.text;
  auto json = resolve_spec(d.write("pets.json", kPetsJson));
  ASSERT_EQ(json.kind, CommandReply::Kind::Ok) << json.text;
  // The two forms of one description give the same reply, byte for byte.
  EXPECT_EQ(yaml.text, json.text);
  std::string document =
      R"({"info":{"title":"Pets","version":"1"},"openapi":"3.0.3","paths":{"/pets":{"post":{"requestBody":)"
      R"({"content":{"application/json":{"schema":{"properties":{"born":{"format":"date","type":"string"},)"
      R"("name":{"type":"string"}},"required":["name"]}}}},"summary":"Add a pet"}},"/pets/{petId}":{"get":)"
      R"({"operationId":"getPet","parameters":[{"in":"path","name":"petId","schema":{"type":"integer"}}],)"
      R"("responses":{"200":{"description":"A pet"}},"tags":["pets"]}}},"servers":[{"url":)"
      R"("https://pets.example.com/v1/"}],"tags":[{"description":"Pets and their owners","name":"pets"}]})";
  EXPECT_EQ(yaml.text, std::string(R"({"spec":)") + kPetsSpec + R"(,"document":)" + document + "}");

  // The cached document, given back, resolves to the same spec.
  auto parsed = schema::parse_json(yaml.text);
  ASSERT_TRUE(parsed);
  auto again =
      call("resolve_spec_document", Json::object({{"document", *parsed->find("document")}}));
  ASSERT_EQ(again.kind, CommandReply::Kind::Ok) << again.text;
  EXPECT_EQ(again.text, kPetsSpec);

  // The record form writes the same text as the command.
  auto record = commands::resolve_spec(d.file("pets.yaml"));
  ASSERT_TRUE(record);
  EXPECT_EQ(commands::to_json_text(record.value()), yaml.text);
}

TEST(SpecCommands, ErrorTexts) {
  TestDir d;
  struct Case {
    std::string location;
    std::string error;
  };
  std::string html = d.write("page.html", "<html>\n<body>\n  <p>Not found</p>\n  <p: x\n</body>\n");
  const Case cases[] = {
      {d.file("none.yaml"),
       "spec resolution failed: reading " + d.file("none.yaml") + ": No such file or directory"},
      {"HTTP://localhost/openapi.json",
       "spec resolution failed: reading HTTP://localhost/openapi.json: No such file or directory"},
      {d.write("bad.yaml", "a: [1,\n"),
       "spec resolution failed: document is not valid JSON/YAML: "},
      {html, "spec resolution failed: document is not valid JSON/YAML: "},
      {d.write("scalar.txt", "Not Found\n"),
       "spec resolution failed: document has no `paths` object"},
      {d.write("nopaths.json", R"({"openapi":"3.1.0","webhooks":{}})"),
       "spec resolution failed: document has no `paths` object"},
      {d.write("latin1.yaml", "title: caf\xE9\n"), "spec resolution failed: reading " +
                                                       d.file("latin1.yaml") +
                                                       ": stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = resolve_spec(c.location);
    EXPECT_EQ(r.kind, CommandReply::Kind::Error) << c.location;
    EXPECT_EQ(r.text.substr(0, c.error.size()), c.error) << c.location;
    if (c.error.back() == ' ') {
      EXPECT_GT(r.text.size(), c.error.size()) << "the reader's text follows";
    }
  }
  for (const char* document : {R"("text")", "[1,2]", "null", "{}", R"({"paths":[]})"}) {
    auto r =
        call("resolve_spec_document", Json::object({{"document", *schema::parse_json(document)}}));
    EXPECT_EQ(r.kind, CommandReply::Kind::Error) << document;
    EXPECT_EQ(r.text, "spec resolution failed: document has no `paths` object") << document;
  }
  auto empty = call("resolve_spec_document", *schema::parse_json(R"({"document":{"paths":{}}})"));
  EXPECT_EQ(empty.kind, CommandReply::Kind::Ok);
  EXPECT_EQ(empty.text, R"({"tags":[],"endpoints":[]})");
}

TEST(SpecCommands, ArgumentsAreDecodedByTheDispatcher) {
  struct Case {
    const char* command;
    const char* args;
    const char* key;
  };
  const Case cases[] = {
      {"resolve_spec", "{}", "`location`"},
      {"resolve_spec", R"({"location":5})", "`location`"},
      {"resolve_spec", R"({"location":null})", "`location`"},
      {"resolve_spec_document", "{}", "`document`"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, *schema::parse_json(c.args));
    EXPECT_EQ(r.kind, CommandReply::Kind::InvalidArgs) << c.args;
    EXPECT_NE(r.text.find(c.key), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(c.command), std::string::npos) << r.text;
  }
  const CommandInfo* sync = find_command("resolve_spec_document");
  const CommandInfo* async = find_command("resolve_spec");
  ASSERT_NE(sync, nullptr);
  ASSERT_NE(async, nullptr);
  EXPECT_EQ(sync->mode, CommandMode::Sync);
  EXPECT_EQ(async->mode, CommandMode::Async);
}

}  // namespace
}  // namespace corvane::desktop
