/*
 * Checks that running commands can be ended from outside, first on a bare CallRegistry and then
 * through the dispatcher of test_app(). Calls are looked up by window name and callId together.
 * start() dispatches a command and hands back a future, cancel_call() takes the same route, and
 * expect_cancelled() checks the error that the ended call must give. The dispatcher tests that
 * cancel use a loopback server which never answers, and wait until it has seen the requests before
 * they cancel. They also compare exact running counts, so a call left over from an earlier step
 * would upset them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "bridge/call_registry.hpp"
#include "corvane/desktop/dispatcher.hpp"
#include "support/loopback_server.hpp"
#include "test_app.hpp"
#include "test_dir.hpp"

namespace corvane::desktop {
namespace {

using corvane::testing::LoopbackServer;
using corvane::testing::RecordedRequest;
using corvane::testing::Reply;
using testing::TestDir;

// Only keeps a broken build from hanging; nothing here measures speed.
constexpr auto kBound = std::chrono::seconds(10);

// The result carries its own quotes, so callers paste it straight after a colon: c-1 gives
// {"callId":"c-1"}.
std::string json_string(std::string_view s) {
  std::string out;
  schema::append_json_string(out, s);
  return out;
}

// Starts a call from a window and hands back its reply to come.
std::future<CommandReply> start(std::string_view name, const std::string& args_json,
                                const std::string& caller) {
  auto args = schema::parse_json(args_json);
  EXPECT_TRUE(args.ok()) << args_json;
  // The callback shares ownership of the promise, because the reply may come after this function
  // has returned. A promise that died here would leave the future broken.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto reply = promise->get_future();
  // True does not mean that the arguments were good: the calls in BadArguments pass this check too
  // and get their error through the reply.
  EXPECT_TRUE(test_app().dispatch(
      name, *args, [promise](CommandReply r) { promise->set_value(std::move(r)); }, caller));
  return reply;
}

// Blocks until the cancel command itself has replied. The call being cancelled answers separately,
// through the future that its own start() returned.
CommandReply cancel_call(const std::string& call_id, const std::string& caller) {
  return start("cancel_call", R"({"callId":)" + json_string(call_id) + "}", caller).get();
}

// Takes the reply out of the future, so use it once per future. The bounded wait comes first
// because get() on a call that never ends would block forever, and a failed ASSERT leaves only
// this helper, not the test that called it.
void expect_cancelled(std::future<CommandReply>& reply, const std::string& what) {
  ASSERT_EQ(reply.wait_for(kBound), std::future_status::ready) << what << " did not end";
  CommandReply r = reply.get();
  EXPECT_EQ(r.kind, CommandReply::Kind::Error) << what << ": " << r.text;
  EXPECT_EQ(r.error_kind, ErrorKind::Cancelled) << what;
  EXPECT_EQ(r.text, "request cancelled") << what;
  EXPECT_EQ(r.error_json(), R"({"kind":"cancelled","message":"request cancelled"})");
}

TEST(CallRegistry, CancelsByWindowAndIdAndForgetsEndedCalls) {
  CallRegistry registry;
  // Held by pointer so that the test can end this call halfway, while b and c stay registered
  // until the test returns.
  std::unique_ptr<CallRegistry::Lease> a(new CallRegistry::Lease(registry.start("main", "x")));
  CallRegistry::Lease b = registry.start("main", "y");
  CallRegistry::Lease c = registry.start("other", "x");
  EXPECT_EQ(registry.running(), 3u);

  EXPECT_TRUE(registry.cancel("main", "x"));
  EXPECT_TRUE(a->token().cancelled());
  EXPECT_FALSE(b.token().cancelled());
  EXPECT_FALSE(c.token().cancelled());  // the same id from another window is another call
  EXPECT_FALSE(registry.cancel("main", "unknown"));

  a.reset();  // the call ended: its id is unknown from now on
  EXPECT_EQ(registry.running(), 2u);
  EXPECT_FALSE(registry.cancel("main", "x"));

  // Returns how many calls of that window it cancelled; b belongs to main and keeps running.
  EXPECT_EQ(registry.cancel_caller("other"), 1u);
  EXPECT_TRUE(c.token().cancelled());
  EXPECT_FALSE(b.token().cancelled());
  // Counts both b and c although c was cancelled just above: cancelling marks the token, and the
  // call stays registered as long as its lease lives.
  EXPECT_EQ(registry.cancel_all(), 2u);
  EXPECT_TRUE(b.token().cancelled());
}

TEST(CancelCall, EndsTheSendOfItsWindowOnly) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::hang_forever(); });
  auto reply = start("send_request",
                     R"({"method":"GET","url":)" + json_string(server.url("/hang")) +
                         R"(,"query":{},"headers":{},"envVariables":{},"callId":"c-1"})",
                     "main");
  // The send must be in flight before anything is cancelled. Otherwise there might be no
  // connection yet whose closing could be checked below.
  ASSERT_TRUE(server.wait_for_requests(1, kBound));
  EXPECT_EQ(test_app().calls().running(), 1u);

  // Another window's id space, an unknown id: both answered with null, the send goes on.
  for (auto [id, caller] : {std::pair{"c-1", "other"}, std::pair{"c-2", "main"}}) {
    CommandReply r = cancel_call(id, caller);
    EXPECT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
    EXPECT_EQ(r.text, "null");
  }
  // A cancel that finds nothing also answers Ok, so only the pending future shows that the send
  // was left alone. The server never replies, so a slow machine cannot make this wait fail.
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  EXPECT_EQ(cancel_call("c-1", "main").kind, CommandReply::Kind::Ok);
  expect_cancelled(reply, "send_request");
  // The reply alone would not prove that the transfer stopped; the server has to see its
  // connection close.
  EXPECT_TRUE(server.wait_for_client_closes(1, kBound)) << "the connection stayed open";
  EXPECT_EQ(test_app().calls().running(), 0u);
  // Finished: cancelling again is no error.
  EXPECT_EQ(cancel_call("c-1", "main").kind, CommandReply::Kind::Ok);
}

TEST(CancelCall, BadArguments) {
  struct Case {
    const char* command;
    const char* args;
  };
  // The cases are a missing id, a number and an array, where a string is needed. The last two
  // commands take an id of the wrong type as an error and do not treat it as absent.
  for (const Case& c : std::initializer_list<Case>{
           {"cancel_call", "{}"},
           {"cancel_call", R"({"callId":7})"},
           {"send_request",
            R"({"method":"GET","url":"http://127.0.0.1:1/","query":{},"headers":{},)"
            R"("envVariables":{},"callId":7})"},
           {"resolve_spec", R"({"location":"/nowhere","callId":[]})"},
       }) {
    CommandReply r = start(c.command, c.args, "main").get();
    EXPECT_EQ(r.error_kind, ErrorKind::InvalidArgs) << c.command << " " << c.args;
    // The message has to name the argument, which also shows that the error is not about some
    // other part of the call.
    EXPECT_NE(r.text.find("`callId`"), std::string::npos) << r.text;
  }
  EXPECT_EQ(test_app().calls().running(), 0u);
}

// What a page reload does: every call that the page made ends, whatever the command.
TEST(CancelCall, APageThatGoesAwayEndsAllItsCalls) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::hang_forever(); });
  TestDir dir;
  // The pipeline's single step requests a URL on the hanging server, so run_pipeline stays pending
  // inside that step.
  std::string collection = dir.write("c.yaml",
                                     "formatVersion: 1\nname: c\nrequests:\n  - name: hang\n"
                                     "    method: GET\n    url: " +
                                         server.url("/pipeline") +
                                         "\npipelines:\n  - name: p\n    steps:\n"
                                         "      - request: hang\n");
  std::vector<std::pair<std::string, std::future<CommandReply>>> pending;
  pending.emplace_back("send_request",
                       start("send_request",
                             R"({"method":"GET","url":)" + json_string(server.url("/send")) +
                                 R"(,"query":{},"headers":{},"envVariables":{},"callId":"s"})",
                             "main"));
  pending.emplace_back(
      "resolve_spec",
      start("resolve_spec",
            R"({"location":)" + json_string(server.url("/spec")) + R"(,"callId":"r"})", "main"));
  pending.emplace_back("run_pipeline",
                       start("run_pipeline",
                             R"({"collectionPath":)" + json_string(collection) +
                                 R"(,"pipelineName":"p","envVariables":{},"callId":"p"})",
                             "main"));
  // A call without an id, and one of another window, are not the page's to end.
  auto unnamed = start("send_request",
                       R"({"method":"GET","url":)" + json_string(server.url("/unnamed")) +
                           R"(,"query":{},"headers":{},"envVariables":{}})",
                       "main");
  // Uses the id "s" again, as the page's own send does, so ending main's calls by id alone would
  // wrongly hit this one.
  auto elsewhere = start("send_request",
                         R"({"method":"GET","url":)" + json_string(server.url("/elsewhere")) +
                             R"(,"query":{},"headers":{},"envVariables":{},"callId":"s"})",
                         "other");
  // Five requests: send, spec, pipeline step, unnamed and elsewhere. All must have arrived before
  // the counts below mean anything.
  ASSERT_TRUE(server.wait_for_requests(5, kBound));
  // Four and not five, because the send without a callId is not registered.
  EXPECT_EQ(test_app().calls().running(), 4u);

  // The three are s, r and p; of the four registered calls only the other window's is left.
  EXPECT_EQ(test_app().calls().cancel_caller("main"), 3u);
  for (auto& [what, reply] : pending) expect_cancelled(reply, what);
  EXPECT_TRUE(server.wait_for_client_closes(3, kBound));
  EXPECT_EQ(test_app().calls().running(), 1u);

  // Even cancel_all reaches only registered calls, so it counts the other window's send and leaves
  // the unnamed one waiting.
  EXPECT_EQ(test_app().calls().cancel_all(), 1u);
  expect_cancelled(elsewhere, "the other window's send");
  server.stop();  // the unnamed send ends only when its peer goes
  ASSERT_EQ(unnamed.wait_for(kBound), std::future_status::ready);
  // Which error it ends with is left open; it just must not be reported as cancelled.
  EXPECT_NE(unnamed.get().error_kind, ErrorKind::Cancelled);
}

}  // namespace
}  // namespace corvane::desktop
