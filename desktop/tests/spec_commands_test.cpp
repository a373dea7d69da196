/*
 * Runs the commands that turn an OpenAPI description into a spec and compares their replies,
 * mostly as exact text. Arguments go as JSON through the shared test app's dispatcher;
 * descriptions come from a test folder, a loopback server or the arguments themselves. One small
 * description, held as YAML, as JSON and as a sorted document, has one expected spec, so a change
 * to one of these constants has to be carried to the others. The remaining tests pin down error
 * wording, size limits, unchanged answers and argument decoding.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <optional>

#include "commands/spec.hpp"
#include "corvane/desktop/dispatcher.hpp"
#include "corvane/engine/spec.hpp"
#include "support/loopback_server.hpp"
#include "test_app.hpp"
#include "test_dir.hpp"

namespace corvane::desktop {
namespace {

using corvane::testing::LoopbackServer;
using corvane::testing::RecordedRequest;
using corvane::testing::Reply;
using testing::TestDir;

// Turns the dispatcher's callback into a blocking call. The callback holds p by reference, which
// works because a handled command is waited for before p goes out of scope. For an unhandled name
// the future is not waited on, since no reply may ever come; an error reply is returned instead.
CommandReply call(std::string_view name, const Json& args) {
  std::promise<CommandReply> p;
  auto f = p.get_future();
  bool handled =
      test_app().dispatch(name, args, [&p](CommandReply r) { p.set_value(std::move(r)); });
  EXPECT_TRUE(handled) << name;
  return handled ? f.get() : CommandReply::error(ErrorKind::UnknownCommand, "not handled");
}

CommandReply resolve_spec(const std::string& location) {
  return call("resolve_spec", Json::object({{"location", Json(location)}}));
}

// Same description as kPetsJson, with what a YAML reader has to even out: the paths stand in the
// other order and the response key 200 is a bare number, yet it must come out as the string "200".
// The quotes around the version keep it a string.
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

// Members are ordered differently from the YAML at nearly every level, so equal replies show that
// the order in the source text does not reach the result.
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
    R"({"name":"name","schemaType":"string","required":true,"description":null,"children":[]}]},)"
    R"("path":"/pets","id":"POST https://pets.example.com/v1/pets"},)"
    R"({"request":{"name":"getPet","protocol":"http","method":"GET","url":"https://pets.example.com/v1/pets/{{petId}}"},)"
    R"("tag":"pets","summary":null,"description":null,)"
    R"("parameters":[{"name":"petId","location":"path","required":true,"schemaType":"integer","description":null}],)"
    R"("responses":[{"status":"200","description":"A pet","contentType":null}],"bodyDoc":null,)"
    R"("path":"/pets/{petId}","id":"GET https://pets.example.com/v1/pets/{{petId}}"}]})";

// The description as the core writes it: compact, members sorted.
const char* kPetsDocument =
    R"({"info":{"title":"Pets","version":"1"},"openapi":"3.0.3","paths":{"/pets":{"post":{"requestBody":)"
    R"({"content":{"application/json":{"schema":{"properties":{"born":{"format":"date","type":"string"},)"
    R"("name":{"type":"string"}},"required":["name"]}}}},"summary":"Add a pet"}},"/pets/{petId}":{"get":)"
    R"({"operationId":"getPet","parameters":[{"in":"path","name":"petId","schema":{"type":"integer"}}],)"
    R"("responses":{"200":{"description":"A pet"}},"tags":["pets"]}}},"servers":[{"url":)"
    R"("https://pets.example.com/v1/"}],"tags":[{"description":"Pets and their owners","name":"pets"}]})";

// Resolves both forms, cuts off the part that has to differ and compares the rest, first with each
// other and then with the constants. Last, the document from the reply is fed to
// resolve_spec_document, which has to give the bare spec with no wrapper around it.
TEST(SpecCommands, ResolveSpecReturnsSpecThenSortedDocument) {
  TestDir d;
  auto yaml = resolve_spec(d.write("pets.yaml", kPetsYaml));
  ASSERT_EQ(yaml.kind, CommandReply::Kind::Ok) << yaml.text;
  auto json = resolve_spec(d.write("pets.json", kPetsJson));
  ASSERT_EQ(json.kind, CommandReply::Kind::Ok) << json.text;
  // The two forms of one description give the same reply, byte for byte, but for the hash of
  // their texts; a file has no validators.
  auto tail = [](const std::string& text) {
    return R"(,"hash":")" + engine::text_hash(text) + R"(","etag":null,"lastModified":null})";
  };
  ASSERT_TRUE(yaml.text.ends_with(tail(kPetsYaml))) << yaml.text.substr(yaml.text.size() - 80);
  ASSERT_TRUE(json.text.ends_with(tail(kPetsJson))) << json.text.substr(json.text.size() - 80);
  // The tail includes the reply's closing brace, so one is added back after the cut. The ends_with
  // checks above must pass first, as they guarantee that the text is at least as long as the tail.
  yaml.text.resize(yaml.text.size() - tail(kPetsYaml).size());
  json.text.resize(json.text.size() - tail(kPetsJson).size());
  yaml.text += "}";
  json.text += "}";
  EXPECT_EQ(yaml.text, json.text);
  const std::string document = kPetsDocument;
  EXPECT_EQ(yaml.text, std::string(R"({"spec":)") + kPetsSpec + R"(,"document":)" + document + "}");

  // The cached document, given back, resolves to the same spec.
  auto parsed = schema::parse_json(yaml.text);
  ASSERT_TRUE(parsed);
  auto again =
      call("resolve_spec_document", Json::object({{"document", *parsed->find("document")}}));
  ASSERT_EQ(again.kind, CommandReply::Kind::Ok) << again.text;
  EXPECT_EQ(again.text, kPetsSpec);
}

// Each text goes in as an argument, so there is no file or server behind it: hash and validators
// are null, and the reply has no document member. YAML, JSON and the sorted document must all give
// this one answer.
TEST(SpecCommands, AGivenTextIsAnsweredAsAFetchedOneWithoutValidatorsOrDocument) {
  // The caller has the text: the answer does not carry it back.
  const std::string answer =
      std::string(R"({"spec":)") + kPetsSpec + R"(,"hash":null,"etag":null,"lastModified":null})";
  struct Case {
    Json text;
    // Unset for a text that has to resolve. It also decides how reply is used below: compared
    // whole when unset, searched for within the message when set.
    std::optional<ErrorKind> error;
    std::string reply;  // the whole reply, or part of the error
  };
  // A channel reference names a text only in the window, where the bridge binds it before the call.
  const Json record = Json::object(
      {{"channel",
        Json::object({{"url", Json("app://localhost/_channel/0a")}, {"bytes", Json(3)}})}});
  const std::vector<Case> cases = {
      {Json(kPetsYaml), std::nullopt, answer},
      {Json(kPetsJson), std::nullopt, answer},
      // The cached copy is the document as written above: it reads back to the same answer.
      {Json(kPetsDocument), std::nullopt, answer},
      {Json("a: [1,\n"), ErrorKind::Parse, "document is not valid JSON/YAML"},
      {Json("{\"paths\": "), ErrorKind::Parse, "document is not valid JSON/YAML"},
      {record, ErrorKind::InvalidArgs, "`text`"},
  };
  for (const auto& c : cases) {
    auto r = call("resolve_spec_text", Json::object({{"text", c.text}}));
    EXPECT_EQ(r.kind == CommandReply::Kind::Ok, !c.error)
        << schema::to_json(c.text) << " -> " << r.text;
    if (!c.error) {
      EXPECT_EQ(r.text, c.reply);
    } else {
      // Both the kind and the wording count: a text that cannot be read is a Parse error, while an
      // argument of the wrong shape is InvalidArgs and names the argument.
      EXPECT_EQ(r.error_kind, *c.error) << r.text;
      EXPECT_NE(r.text.find(c.reply), std::string::npos) << r.text;
    }
  }
}

TEST(SpecCommands, ACallerThatAsksKeepsACopyOfTheDocumentApart) {
  TestDir d;
  const std::string location = d.write("pets.yaml", kPetsYaml);
  auto plain = resolve_spec(location);
  ASSERT_EQ(plain.kind, CommandReply::Kind::Ok) << plain.text;
  // Sends the same call with a channel function that either takes the document or declines it. The
  // promise and the function live on this frame, so the reply is awaited before returning.
  auto resolve = [&](bool take, std::string& kept) {
    std::promise<CommandReply> p;
    auto f = p.get_future();
    // The text arrives by mutable reference. Taking it moves it into kept and returns the URL that
    // will stand for it; declining must leave it untouched, because the reply then still has to
    // carry it.
    ChannelFn to_channel = [&, take](std::string& text) -> std::optional<std::string> {
      if (!take) return std::nullopt;
      kept = std::move(text);
      return "app://localhost/_channel/d";
    };
    test_app().dispatch(
        "resolve_spec", Json::object({{"location", Json(location)}}),
        [&p](CommandReply r) { p.set_value(std::move(r)); }, {}, to_channel);
    return f.get();
  };
  std::string kept;
  EXPECT_EQ(resolve(false, kept).text, plain.text) << "nothing kept: the reply is as without";
  auto r = resolve(true, kept);
  ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  auto reply = schema::parse_json(r.text);
  ASSERT_TRUE(reply);
  // The kept text is the document exactly as a reply without a copy writes it (what the cache
  // stores), and the reply names it instead of holding it.
  EXPECT_NE(plain.text.find(R"("document":)" + kept + R"(,"hash":)"), std::string::npos);
  EXPECT_EQ(r.text.find(kept), std::string::npos);
  const Json* record = reply->find("document");
  ASSERT_NE(record, nullptr) << r.text;
  // The record holds the URL exactly as the channel function returned it, and the length of the
  // kept text in bytes, not in characters.
  EXPECT_EQ(*record,
            Json::object({{"channel",
                           Json::object({{"url", Json("app://localhost/_channel/d")},
                                         {"bytes", Json(static_cast<long long>(kept.size()))}})}}));
}

TEST(SpecCommands, ErrorTexts) {
  TestDir d;
  // error is compared as a prefix. One that ends in a space marks a message that goes on with the
  // reader's own words, and the loop then also checks that something follows.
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
  // None of these has paths as an object; the last has the member, but as an array. An empty paths
  // object is enough, as the call after the loop shows: it resolves to a spec with no tags and no
  // endpoints.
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

// A refresh that brings nothing new costs nothing: the server's 304 to the validators, or a text
// whose hash the caller already holds, is answered "unchanged" without reading the text.
TEST(SpecCommands, UnchangedDescriptionsAreNotReadAgain) {
  const std::string kDate = "Tue, 01 Dec 2026 10:00:00 GMT";
  // /plain ignores validators and sends the full text. Other targets answer 304 to a matching ETag
  // or to any If-Modified-Since, and the full text with both validators to a request without them,
  // as the first call makes.
  LoopbackServer server([&](const RecordedRequest& r) {
    // Header names have no fixed case, so the head is lowered before the search; the tag "v1" is
    // lower case already and still matches.
    std::string head = corvane::testing::lower_copy(r.head);
    if (r.target == "/plain") return Reply::http(200, {}, kPetsYaml);
    if (head.find("if-none-match: \"v1\"") != std::string::npos)
      return Reply::http(304, {{"ETag", "\"v1\""}});
    if (head.find("if-modified-since: ") != std::string::npos) return Reply::http(304, {});
    return Reply::http(200, {{"ETag", "\"v1\""}, {"Last-Modified", kDate}}, kPetsYaml);
  });
  const std::string hash = engine::text_hash(kPetsYaml);
  auto first = resolve_spec(server.url("/pets"));
  ASSERT_EQ(first.kind, CommandReply::Kind::Ok) << first.text;
  EXPECT_TRUE(
      first.text.starts_with(R"({"spec":)" + std::string(kPetsSpec) + R"(,"document":{"info":)"))
      << first.text;
  // A fetched description gives back the validators the server sent, ready for the caller to pass
  // in next time. The ETag keeps its own quotes, which JSON escapes.
  EXPECT_TRUE(first.text.ends_with(R"(,"hash":")" + hash + R"(","etag":"\"v1\"","lastModified":")" +
                                   kDate + R"("})"))
      << first.text;

  TestDir d;
  // Not even valid YAML: a matching hash answers before anything is read.
  const std::string broken = d.write("broken.yaml", "a: [1,\n");
  struct Case {
    std::string args;
    std::string reply;
  };
  // The first two cases rest on a 304, which brings no text: the hash in the reply is the caller's
  // knownHash, or null when none was given. The third gets a full 200 whose text hashes to
  // knownHash, with a null etag accepted as none. The fourth does the same with a file.
  const Case cases[] = {
      {R"({"location":")" + server.url("/pets") + R"(","etag":"\"v1\"","knownHash":")" + hash +
           R"("})",
       R"({"unchanged":true,"hash":")" + hash + R"(","etag":"\"v1\"","lastModified":null})"},
      // The server's 304 without validators keeps the caller's.
      {R"({"location":")" + server.url("/pets") + R"(","lastModified":")" + kDate + R"("})",
       R"({"unchanged":true,"hash":null,"etag":null,"lastModified":")" + kDate + R"("})"},
      {R"({"location":")" + server.url("/plain") + R"(","knownHash":")" + hash +
           R"(","etag":null})",
       R"({"unchanged":true,"hash":")" + hash + R"(","etag":null,"lastModified":null})"},
      {R"({"location":")" + broken + R"(","knownHash":")" + engine::text_hash("a: [1,\n") + R"("})",
       R"({"unchanged":true,"hash":")" + engine::text_hash("a: [1,\n") +
           R"(","etag":null,"lastModified":null})"},
  };
  for (const auto& c : cases) {
    auto r = call("resolve_spec", *schema::parse_json(c.args));
    ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << c.args << " -> " << r.text;
    EXPECT_EQ(r.text, c.reply) << c.args;
  }
  // Another hash is a changed text: read and resolved as always.
  auto changed = call("resolve_spec",
                      Json::object({{"location", server.url("/plain")}, {"knownHash", "0123"}}));
  ASSERT_EQ(changed.kind, CommandReply::Kind::Ok) << changed.text;
  // Checks only the start: a reply that opens with a spec rather than "unchanged" shows that the
  // text was resolved.
  EXPECT_TRUE(changed.text.starts_with(R"({"spec":)")) << changed.text;
}

// An error page that cannot be read says what the server answered; 2xx answers and error pages
// that do resolve are unchanged.
TEST(SpecCommands, FailuresAfterAnErrorStatusNameTheStatus) {
  // Each target pairs a status with a text. Those not named here get status 500 with a valid
  // description, which the last call of the test uses: it must still resolve, so the status alone
  // does not make a failure.
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/html")
      return Reply::http(404, {{"Content-Type", "text/html"}}, "<html>\n<p: x\n</html>\n");
    if (r.target == "/scalar") return Reply::http(503, {}, "Service Unavailable\n");
    if (r.target == "/odd") return Reply::http(599, {}, "a: [1,\n");
    if (r.target == "/ok-but-broken") return Reply::http(200, {}, "a: [1,\n");
    return Reply::http(500, {}, kPetsYaml);
  });
  struct Case {
    std::string path;
    std::string starts;
    std::string ends;
  };
  const Case cases[] = {
      {"/html", "spec resolution failed: document is not valid JSON/YAML: ",
       " (the server answered 404 Not Found)"},
      {"/scalar",
       "spec resolution failed: document has no `paths` object (the server answered 503 Service "
       "Unavailable)",
       ""},
      {"/odd",
       "spec resolution failed: document is not valid JSON/YAML: ", " (the server answered 599)"},
      {"/ok-but-broken",
       "spec resolution failed: document is not valid JSON/YAML: ", "line 2 column 1"},
  };
  for (const auto& c : cases) {
    auto r = resolve_spec(server.url(c.path));
    ASSERT_EQ(r.kind, CommandReply::Kind::Error) << c.path;
    EXPECT_TRUE(r.text.starts_with(c.starts)) << r.text;
    EXPECT_TRUE(r.text.ends_with(c.ends)) << r.text;
  }
  auto resolved = resolve_spec(server.url("/pets"));
  EXPECT_EQ(resolved.kind, CommandReply::Kind::Ok) << resolved.text;
}

TEST(SpecCommands, DescriptionsAreBoundedAndOnlyRegularFilesAreRead) {
  TestDir d;
  const std::string fifo = d.file("spec.fifo");
  // Opening a FIFO to read normally waits until someone opens it to write. Nobody does here, so
  // the command must find out that it is not a regular file without such a wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The head gives no Content-Length, so the size cannot be refused up front; the limit has to be
  // applied to the bytes as they arrive.
  LoopbackServer endless([](const RecordedRequest&) {
    return Reply{"HTTP/1.1 200 OK\r\n\r\n[", false, false, "1,"};
  });
  const std::string big = d.write("big.yaml", kPetsYaml);
  struct Case {
    Json args;
    std::string error;
  };
  // The limit covers files and fetched bodies alike, with different wording: a file error names
  // the description, a fetch error the response body. /dev/zero exists and can be opened, so its
  // refusal rests on the kind of file alone.
  const Case cases[] = {
      {Json::object({{"location", fifo}}),
       "spec resolution failed: reading " + fifo + ": not a regular file"},
      {Json::object({{"location", "/dev/zero"}}),
       "spec resolution failed: reading /dev/zero: not a regular file"},
      {Json::object({{"location", big}, {"maxBodyBytes", 100}}),
       "spec resolution failed: reading " + big + ": the description exceeds 100 bytes"},
      {Json::object({{"location", endless.url("/")}, {"maxBodyBytes", 65536}}),
       "spec resolution failed: fetching " + endless.url("/") +
           ": error sending request for url (" + endless.url("/") +
           "): response body exceeds 65536 bytes"},
  };
  for (const auto& c : cases) {
    // Runs on a thread of its own so that this one can stop waiting after five seconds. The future
    // from std::async waits for its thread when destroyed, so a blocked read has to be released
    // rather than abandoned.
    auto reply = std::async(std::launch::async, [&] { return call("resolve_spec", c.args); });
    // A read that did block on the FIFO is let go after a while, so the test fails instead of
    // hanging.
    if (reply.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << schema::to_json(c.args) << " blocked";
      // Opening the write end releases a reader stuck in open, and closing it at once gives that
      // reader end of file. With O_NONBLOCK the open fails when no reader is there, where it would
      // otherwise block this thread too.
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    auto r = reply.get();
    EXPECT_EQ(r.kind, CommandReply::Kind::Error);
    EXPECT_EQ(r.text, c.error);
  }
}

// Bad arguments must be refused before the command does its work: the location "x" names nothing
// useful, yet the error expected is InvalidArgs and not one about reading.
TEST(SpecCommands, ArgumentsAreDecodedByTheDispatcher) {
  struct Case {
    const char* command;
    const char* args;
    const char* key;
  };
  // A location of null counts as no location, although a null etag is accepted in the test of
  // unchanged descriptions. maxBodyBytes has to be a whole number above zero: 0, 1.5 and the
  // string "10" are each refused.
  const Case cases[] = {
      {"resolve_spec", "{}", "`location`"},
      {"resolve_spec", R"({"location":5})", "`location`"},
      {"resolve_spec", R"({"location":null})", "`location`"},
      {"resolve_spec_document", "{}", "`document`"},
      {"resolve_spec", R"({"location":"x","etag":5})", "`etag`"},
      {"resolve_spec", R"({"location":"x","lastModified":[]})", "`lastModified`"},
      {"resolve_spec", R"({"location":"x","knownHash":true})", "`knownHash`"},
      {"resolve_spec", R"({"location":"x","maxBodyBytes":0})", "`maxBodyBytes`"},
      {"resolve_spec", R"({"location":"x","maxBodyBytes":1.5})", "`maxBodyBytes`"},
      {"resolve_spec", R"({"location":"x","maxBodyBytes":"10"})", "`maxBodyBytes`"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, *schema::parse_json(c.args));
    EXPECT_EQ(r.error_kind, ErrorKind::InvalidArgs) << c.args;
    // The message has to name both the argument and the command, so a caller can tell which call
    // and which member was wrong.
    EXPECT_NE(r.text.find(c.key), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(c.command), std::string::npos) << r.text;
  }
  // The mode belongs to the command's registration. resolve_spec can wait on a disk or a server
  // and is Async; resolve_spec_document works on the document it is handed and is Sync.
  const CommandInfo* sync = find_command("resolve_spec_document");
  const CommandInfo* async = find_command("resolve_spec");
  ASSERT_NE(sync, nullptr);
  ASSERT_NE(async, nullptr);
  EXPECT_EQ(sync->mode, CommandMode::Sync);
  EXPECT_EQ(async->mode, CommandMode::Async);
}

}  // namespace
}  // namespace corvane::desktop
