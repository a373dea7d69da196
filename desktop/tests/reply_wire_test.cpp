// The commands' success replies, byte for byte: the interface and scripts read these texts, so
// their key order, escaping and number forms are fixed.

#include <gtest/gtest.h>

#include <future>

#include "commands/collections.hpp"
#include "commands/pipeline.hpp"
#include "commands/request.hpp"
#include "commands/spec.hpp"
#include "corvane/engine/spec.hpp"
#include "test_app.hpp"
#include "test_dir.hpp"

namespace corvane::desktop::commands {
namespace {

// Quotes, a backslash, a control character, a non-ASCII letter and a line break.
const std::string kAwkward = "q\"b\\c\x01\xc3\xa9\n";

// Waits for the reply, which an async command sends from another thread.
CommandReply run(std::string_view name, const Json& args) {
  std::promise<CommandReply> done;
  auto reply = done.get_future();
  EXPECT_TRUE(
      test_app().dispatch(name, args, [&done](CommandReply r) { done.set_value(std::move(r)); }));
  return reply.get();
}

TEST(ReplyWire, SendResponse) {
  struct Case {
    engine::EngineResponse response;
    std::string text;
  };
  std::vector<Case> cases = {
      {{}, R"({"status":0,"headers":{},"body":"","duration_ms":0,"httpVersion":"1.1"})"},
      {{65535, {{"b", "2"}, {"a", kAwkward}}, kAwkward, 18446744073709551615ull, "2"},
       R"({"status":65535,"headers":{"a":"q\"b\\c\u0001é\n","b":"2"},"body":"q\"b\\c\u0001é\n",)"
       R"("duration_ms":18446744073709551615,"httpVersion":"2"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(send_response_json(c.response), c.text);
}

TEST(ReplyWire, PipelineRun) {
  struct Case {
    engine::PipelineRun run;
    bool with_steps;
    std::string text;
  };
  engine::StepOutcome step{{201, {{"x", "y"}}, {}, 7}, "lo\"gin", {{"t", kAwkward}}, 9};
  // The first step's body was pushed out, the second's is kept.
  auto bodies = std::make_shared<engine::StepBodies>();
  bodies->keep(1, kAwkward);
  std::vector<Case> cases = {
      {{}, true, R"({"steps":[],"variables":{}})"},
      {{{step, step}, {{"z", "1"}, {"a", ""}}, bodies},
       true,
       R"({"steps":[{"requestName":"lo\"gin","status":201,"durationMs":7,"httpVersion":"1.1",)"
       R"("body":null,"bodyBytes":9,"bodyDropped":true,"extracted":{"t":"q\"b\\c\u0001é\n"}},)"
       R"({"requestName":"lo\"gin","status":201,"durationMs":7,"httpVersion":"1.1",)"
       R"("body":"q\"b\\c\u0001é\n","bodyBytes":9,"bodyDropped":false,)"
       R"("extracted":{"t":"q\"b\\c\u0001é\n"}}],"variables":{"a":"","z":"1"}})"},
      // The steps went out as events: only their number stays.
      {{{step, step}, {{"z", "1"}}, bodies},
       false,
       R"({"steps":[],"stepCount":2,"keptFrom":1,"variables":{"z":"1"}})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pipeline_run_json(c.run, true, nullptr, c.with_steps), c.text);
}

TEST(ReplyWire, CollectionCommands) {
  testing::TestDir d;
  d.write("a.yaml", "formatVersion: 1\nname: \"Q\\\"\\u00e9\"\n");
  d.write("b.yaml", "formatVersion: 1\nname: b\n");
  EXPECT_EQ(run("list_collections", Json::object({{"dir", Json(d.path())}})).text,
            "[{\"path\":\"" + d.path() + "/b.yaml\",\"name\":\"b\"},{\"path\":\"" + d.path() +
                "/a.yaml\",\"name\":\"Q\\\"é\"}]");
  EXPECT_EQ(run("list_collections", Json::object({{"dir", Json(d.file("none"))}})).error_json(),
            "{\"kind\":\"not_found\",\"message\":\"cannot read " + d.file("none") +
                ": No such file or directory\"}");
  auto collection = Json::object({{"formatVersion", Json(1)}, {"name", Json("n")}});
  EXPECT_EQ(run("create_collection",
                Json::object(
                    {{"dir", Json(d.path())}, {"stem", Json("q\"")}, {"collection", collection}}))
                .text,
            "\"" + d.path() + "/q\\\".yaml\"");
  EXPECT_EQ(run("write_collection",
                Json::object({{"path", Json(d.file("w.yaml"))}, {"collection", collection}}))
                .text,
            "null");
}

// The full reply of a changed description, on both paths: written in one piece, and with the
// document written on a second thread (1 MiB and more).
TEST(ReplyWire, ResolveSpecReply) {
  testing::TestDir d;
  std::string padding(1 << 20, 'x');
  for (const std::string& extra : {std::string(), padding}) {
    std::string text = R"({"openapi":"3.0.0","x":")" + extra + R"(","paths":{}})";
    std::string path = d.write("spec.json", text);
    auto r = run("resolve_spec", Json::object({{"location", Json(path)}}));
    ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text.substr(0, 200);
    EXPECT_EQ(r.text, R"({"spec":{"tags":[],"endpoints":[]},"document":{"openapi":"3.0.0",)"
                      R"("paths":{},"x":")" +
                          extra + R"("},"hash":")" + engine::text_hash(text) +
                          R"(","etag":null,"lastModified":null})");
  }
}

// Refusals of optional keys keep their wording, whichever reader gives them.
TEST(ReplyWire, OptionalKeyRefusals) {
  struct Case {
    const char* command;
    Json args;
    std::string text;
  };
  const Json map = Json::object();
  std::vector<Case> cases = {
      {"send_request",
       Json::object({{"method", Json("GET")},
                     {"url", Json("")},
                     {"query", map},
                     {"headers", map},
                     {"body", Json(5)}}),
       "invalid args `body` for command `send_request`: invalid type: number, expected a map or "
       "null"},
      {"resolve_spec", Json::object({{"location", Json("")}, {"etag", Json(true)}}),
       "invalid args `etag` for command `resolve_spec`: invalid type: boolean, expected a string "
       "or null"},
      {"resolve_spec", Json::object({{"location", Json("")}, {"maxBodyBytes", Json(0)}}),
       "invalid args `maxBodyBytes` for command `resolve_spec`: expected a whole number from 1 to "
       "9007199254740992, found 0"},
  };
  for (const auto& c : cases) {
    auto r = run(c.command, c.args);
    EXPECT_EQ(r.error_kind, ErrorKind::InvalidArgs);
    EXPECT_EQ(r.text, c.text);
  }
}

}  // namespace
}  // namespace corvane::desktop::commands
