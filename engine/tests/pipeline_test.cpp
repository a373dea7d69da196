/*
 * Covers how values leave a response and travel through a pipeline. extract_value reads one value
 * from a status, header or JSON body. run_pipeline sends the steps in order, adds each extracted
 * value to the variables that later requests are filled from, and stops at the first failure.
 * StepBodies keeps the response bodies within a byte bound and lets older ones go. The pipeline
 * tests run against a loopback server, whose recorded requests and connections show what was
 * really sent.
 */
#include <gtest/gtest.h>

#include "corvane/engine/engine.hpp"
#include "support/loopback_server.hpp"

namespace corvane::engine {
namespace {

using schema::Extraction;
using schema::ExtractSource;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// Builds a response directly, so that extraction can be tested without a server.
EngineResponse response(std::uint16_t status, schema::TextMap headers, std::string body) {
  return EngineResponse{status, std::move(headers), std::move(body), 3};
}

TEST(ExtractValue, BodyPaths) {
  // The document sets traps for a path reader: a key that looks like an index, an empty key, an
  // integer at the limit of 64 bits, and an object whose keys are not in sorted order.
  const auto r = response(
      200, {}, R"({"data":{"items":[{"id":7,"f":7.0,"s":"t\"x","n":null,"o":{"b":1,"a":2}}],
    "items[0]":"literal","":{"":"empty"}, "big": 18446744073709551615, "neg": -3, "e": 1e300}})");
  struct Case {
    std::string path;
    std::optional<std::string> expected;  // nullopt: not found
  };
  // A path is split at dots only. On an array a part must be a decimal index, with one leading `+`
  // and leading zeros allowed, so `+0` and `00` both give element 0, while `0x0`, `-1` and a
  // number too big for 64 bits find nothing. `[0]` has no special meaning and is simply part of a
  // key. `data..` splits into `data` and two empty parts, which lead through both empty keys to
  // `empty`.
  const std::vector<Case> cases = {
      {"data.items.0.id", "7"},
      {"data.items.+0.id", "7"},
      {"data.items.-1.id", std::nullopt},
      {"data.items.1.id", std::nullopt},
      {"$.data.items.0.id", std::nullopt},
      {"data.items.++0.id", std::nullopt},
      {"data.items.+.id", std::nullopt},
      {"data.items..id", std::nullopt},
      {"data.items.0x0.id", std::nullopt},
      {"data.items.18446744073709551616.id", std::nullopt},
      {"data.items.00.id", "7"},
      {"data.items[0]", "literal"},
      {"data.items.0.f", "7.0"},
      {"data.items.0.s", "t\"x"},
      {"data.items.0.n", "null"},
      {"data.items.0.o", R"({"a":2,"b":1})"},
      {"data.items.0.id.x", std::nullopt},
      {"data..", "empty"},
      {"data.big", "18446744073709551615"},
      {"data.neg", "-3"},
      {"data.e", "1e300"},
      {"data.items", R"([{"f":7.0,"id":7,"n":null,"o":{"a":2,"b":1},"s":"t\"x"}])"},
      {"Data", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = extract_value(Extraction{"v", ExtractSource::body, c.path}, r);
    if (c.expected) {
      // A string comes out without quotes and unescaped. Other values come out as JSON text, with
      // object keys sorted and numbers such as `7.0` and `1e300` keeping their form.
      ASSERT_TRUE(v.ok()) << c.path << ": " << v.error().text();
      EXPECT_EQ(*v, *c.expected) << c.path;
    } else {
      ASSERT_FALSE(v.ok()) << c.path << " gave " << *v;
      EXPECT_EQ(v.error().text(),
                "extraction failed: path '" + c.path + "' not found in body for extraction 'v'");
    }
  }
}

TEST(ExtractValue, MessagesAndOtherSources) {
  // The header names are stored in lower case, while the lookups below use other cases and must
  // still match.
  const auto r =
      response(404, {{"content-type", "text/html"}, {"x-id", "42"}}, "<html>not json</html>");
  EXPECT_EQ(*extract_value({"s", ExtractSource::status, std::nullopt}, r), "404");
  // A status needs no path, and one that is given is ignored. Header and body extractions fail
  // without one.
  EXPECT_EQ(*extract_value({"s", ExtractSource::status, "ignored"}, r), "404");
  EXPECT_EQ(*extract_value({"h", ExtractSource::header, "Content-Type"}, r), "text/html");
  EXPECT_EQ(*extract_value({"h", ExtractSource::header, "X-ID"}, r), "42");
  EXPECT_EQ(extract_value({"h", ExtractSource::header, "missing"}, r).error().text(),
            "extraction failed: header 'missing' not found for extraction 'h'");
  EXPECT_EQ(extract_value({"h", ExtractSource::header, std::nullopt}, r).error().text(),
            "extraction failed: extraction 'h' is missing the header name (`path`)");
  EXPECT_EQ(extract_value({"b", ExtractSource::body, std::nullopt}, r).error().text(),
            "extraction failed: extraction 'b' is missing the JSON path (`path`)");
  auto not_json = extract_value({"b", ExtractSource::body, "a"}, r);
  ASSERT_FALSE(not_json.ok());
  EXPECT_EQ(not_json.error().kind, EngineError::Kind::ExtractionFailed);
  // Only the start is compared, because the JSON parser's own message follows it.
  EXPECT_EQ(not_json.error().text().rfind(
                "extraction failed: response body is not JSON for extraction 'b': ", 0),
            0u)
      << not_json.error().text();
  // The whole body must be one JSON value. The path `a` would be found in the first part of some
  // of these, yet the rest makes them fail.
  for (std::string body : {"{\"a\":1} trailing", "", "{\"a\":1}{}", "[1,]"}) {
    EXPECT_FALSE(extract_value({"b", ExtractSource::body, "a"}, response(200, {}, body)).ok())
        << body;
  }
  // White space around the value is allowed, and of two equal keys the last one counts.
  EXPECT_EQ(*extract_value({"b", ExtractSource::body, "a"},
                           response(200, {}, " \n{\"a\":\"x\",\"a\":\"last\"}\n ")),
            "last");
}

// A small API: /login returns a token; /me echoes the header and query it was called with.
Reply api(const RecordedRequest& r) {
  // rfind with position 0 can only match at the start, so it works as a prefix test.
  if (r.target.rfind("/login", 0) == 0) {
    return Reply::http(200, {{"Content-Type", "application/json"}, {"X-Session", "s-1"}},
                       R"({"token":"abc","user":{"id":7}})");
  }
  std::string auth;
  for (const auto& l : r.header_lines()) {
    // The searched prefix is 15 characters long, so the rest is the bare header value.
    if (l.rfind("authorization: ", 0) == 0) auth = l.substr(15);
  }
  return Reply::http(200, {}, "{\"auth\":\"" + auth + "\",\"target\":\"" + r.target + "\"}");
}

schema::Request req(std::string name, std::string url) {
  schema::Request r;
  r.name = std::move(name);
  r.url = std::move(url);
  return r;
}

TEST(RunPipeline, ValuesFlowToLaterStepsOverOneConnection) {
  LoopbackServer server(api);
  // A step refers to its request by the key in this map.
  RequestsByName requests;
  requests["login"] = req("login", "{{base}}/login");
  auto me = req("me", "{{base}}/me/{{id}}");
  me.headers = {{"Authorization", "Bearer {{token}}"}};
  requests["me"] = me;
  // `session` is extracted twice in the first step, from a header and then from the status. The
  // later one wins, so it ends as `200` and not `s-1`.
  schema::Pipeline p{"flow",
                     {{"login",
                       {{"token", ExtractSource::body, "token"},
                        {"id", ExtractSource::body, "user.id"},
                        {"session", ExtractSource::header, "x-session"},
                        {"session", ExtractSource::status, std::nullopt}}},
                      {"me", {{"echo", ExtractSource::body, "target"}}}}};
  Engine engine;
  // The environment starts with `token` as `old`. The second request must carry `abc`, which shows
  // that an extracted value replaces a variable of the same name.
  auto run = engine.run_pipeline(
      p, requests, {"env", {{"base", server.url("")}, {"token", "old"}, {"keep", "k"}}});
  ASSERT_TRUE(run.ok()) << run.error().text();
  ASSERT_EQ(run->steps.size(), 2u);
  EXPECT_EQ(run->steps[0].request_name, "login");
  EXPECT_EQ(run->steps[0].extracted,
            (schema::TextMap{{"id", "7"}, {"session", "200"}, {"token", "abc"}}));
  // Bodies are found by the step's index from 0, so 1 is the answer to `me`. It echoes what the
  // server received, with the token and the id filled in.
  EXPECT_EQ(*run->bodies->find(1), R"({"auth":"Bearer abc","target":"/me/7"})");
  EXPECT_EQ(run->steps[1].body_bytes, run->bodies->find(1)->size());
  // The final variables hold the starting ones, untouched like `keep` or replaced like `token`,
  // together with everything that was extracted.
  EXPECT_EQ(run->variables, (schema::TextMap{{"base", server.url("")},
                                             {"echo", "/me/7"},
                                             {"id", "7"},
                                             {"keep", "k"},
                                             {"session", "200"},
                                             {"token", "abc"}}));
  EXPECT_EQ(server.connection_count(), 1u);  // kept alive from step to step
}

TEST(RunPipeline, EmptyPipelineReturnsTheStartingVariables) {
  Engine engine;
  auto run = engine.run_pipeline({"empty", {}}, {}, {"env", {{"a", "1"}}});
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->steps.empty());
  // With no steps there is nothing to send and no failure, and the environment's variables come
  // back as they were.
  EXPECT_EQ(run->variables, (schema::TextMap{{"a", "1"}}));
}

TEST(RunPipeline, FirstFailureEndsTheRun) {
  LoopbackServer server(api);
  RequestsByName requests;
  requests["login"] = req("login", server.url("/login"));
  auto grpc = req("rpc", server.url("/rpc"));
  grpc.protocol = schema::Protocol::grpc;
  requests["rpc"] = grpc;
  requests["bad url"] = req("bad url", "{{nowhere}}/x");
  struct Case {
    std::vector<schema::PipelineStep> steps;
    std::string error;
    std::size_t requests_sent;
  };
  // Each case pairs the start of the error text with the number of requests that reached the
  // server. A gRPC step or a failed extraction ends the run after the first send, so the count is
  // 1 although another `login` follows. Names match by exact case, which is why `Login` is
  // unknown.
  const std::vector<Case> cases = {
      // Names are checked before the first send, so nothing reaches the server.
      {{{"login", {}}, {"Login", {}}}, "pipeline references unknown request: Login", 0},
      {{{"login", {}}, {"login", {}}, {"rpc", {}}, {"", {}}},
       "pipeline references unknown request: ",
       0},
      {{{"login", {}}, {"rpc", {}}, {"login", {}}},
       "not implemented: gRPC protocol not yet implemented",
       1},
      {{{"login", {{"x", ExtractSource::body, "user.name"}}}, {"login", {}}},
       "extraction failed: path 'user.name' not found in body for extraction 'x'",
       1},
      {{{"bad url", {}}}, "HTTP request failed: ", 0},
  };
  // Each case gets its own server, so its request count starts at zero. The URLs are set again
  // because the new server has its own address.
  for (const auto& c : cases) {
    LoopbackServer fresh(api);
    RequestsByName rs = requests;
    rs["login"] = req("login", fresh.url("/login"));
    rs["rpc"].url = fresh.url("/rpc");
    Engine engine;
    auto run = engine.run_pipeline({"p", c.steps}, rs, {"env", {}});
    ASSERT_FALSE(run.ok()) << c.error;
    // Compares the beginning only, as the HTTP failure goes on with a reason that is not fixed
    // here.
    EXPECT_EQ(run.error().text().rfind(c.error, 0), 0u) << run.error().text();
    EXPECT_EQ(fresh.requests().size(), c.requests_sent) << c.error;
  }
}

TEST(StepBodies, KeepsTheNewestBodiesWithinTheBound) {
  struct Case {
    std::vector<std::size_t> sizes;  // of the bodies of steps 0, 1, …
    std::vector<bool> kept;
  };
  // The bound is 8 bytes. In the second case 4 + 4 + 1 is 9, so step 0 goes and 5 bytes stay. In
  // the third the 8 byte body needs the whole bound and pushes out all three before it. In the
  // fourth the 9 bytes could never fit, so that body is dropped without costing step 0 its place.
  // Empty bodies take no room and stay beside a full bound.
  const std::vector<Case> cases = {
      {{4, 4}, {true, true}},            // exactly the bound
      {{4, 4, 1}, {false, true, true}},  // the oldest goes first
      {{2, 2, 2, 8}, {false, false, false, true}},
      {{2, 9, 2}, {true, false, true}},  // too large alone: dropped, the others stay
      {{0, 8, 0}, {true, true, true}},
  };
  for (const auto& c : cases) {
    StepBodies bodies(8);
    std::uint64_t expected_bytes = 0;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) bodies.keep(i, std::string(c.sizes[i], 'x'));
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(bodies.kept(i), c.kept[i]) << "step " << i << " of case " << c.sizes.size();
      if (c.kept[i]) {
        EXPECT_EQ(bodies.find(i)->size(), c.sizes[i]);
        expected_bytes += c.sizes[i];
      }
    }
    // The byte count must match the bodies still kept, so it has to fall when one is dropped.
    EXPECT_EQ(bodies.bytes(), expected_bytes);
    EXPECT_LE(bodies.bytes(), 8u);
  }
}

TEST(RunPipeline, KeepsOnlyTheBodiesItsBoundHolds) {
  // Each step's body is its target padded to 1000 bytes; a bound of 2500 holds the last two.
  LoopbackServer server([](const RecordedRequest& r) {
    std::string body = "{\"at\":\"" + r.target + "\"}";
    // Spaces after a JSON value are allowed, so the padded body can still be read by the
    // extraction in step `c`.
    body.resize(1000, ' ');
    return Reply::http(200, {}, body);
  });
  RequestsByName requests;
  for (const char* name : {"a", "b", "c", "d"}) requests[name] = req(name, server.url("/") + name);
  schema::Pipeline p{"p",
                     {{"a", {}}, {"b", {}}, {"c", {{"at", ExtractSource::body, "at"}}}, {"d", {}}}};
  // Filled during the run, since the final state cannot show that each body was still there when
  // its step was told.
  std::vector<std::pair<std::size_t, bool>> seen;  // the step told, and whether its body was kept
  auto bodies = std::make_shared<StepBodies>(2500);
  Engine engine;
  // The callback runs after the step's body was handed to `bodies`, so a listener can read the
  // newest body there even if later steps push it out.
  auto run = engine.run_pipeline(
      p, requests, {"env", {}},
      [&](std::size_t i, const StepOutcome&) { seen.emplace_back(i, bodies->kept(i)); }, bodies);
  ASSERT_TRUE(run.ok()) << run.error().text();
  // The run returns the very store it was given and not a copy.
  EXPECT_EQ(run->bodies, bodies);
  // Extraction still read each body whole, before it was handed over.
  EXPECT_EQ(run->variables.at("at"), "/c");
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, bool>>{
                      {0, true}, {1, true}, {2, true}, {3, true}}));
  std::vector<bool> kept;
  for (std::size_t i = 0; i < 4; ++i) {
    kept.push_back(bodies->kept(i));
    // The size stays known after a body is gone, and the response in the outcome is left empty so
    // that the text is not held twice.
    EXPECT_EQ(run->steps[i].body_bytes, 1000u);
    EXPECT_TRUE(run->steps[i].response.body.empty());
  }
  // Two bodies are 2000 bytes and fit; the third makes 3000, over 2500, so `a` goes, and then `b`
  // goes for `d`.
  EXPECT_EQ(kept, (std::vector<bool>{false, false, true, true}));
  // The first 11 characters are the JSON object, without the padding.
  EXPECT_EQ(bodies->find(3)->substr(0, 11), R"({"at":"/d"})");
}

}  // namespace
}  // namespace corvane::engine
