#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "corvane/engine/engine.hpp"
#include "corvane/engine/spec.hpp"
#include "support/loopback_server.hpp"

namespace corvane::engine {
namespace {

using schema::HttpMethod;
using schema::Request;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// Bounds that only keep a broken build from hanging; nothing here measures speed.
constexpr auto kBound = std::chrono::seconds(10);

Request get(std::string url, std::string name = "t") {
  Request r;
  r.name = std::move(name);
  r.method = HttpMethod::GET;
  r.url = std::move(url);
  return r;
}

Reply ok(const RecordedRequest&) { return Reply::http(200, {}, "ok"); }

template <class T>
void expect_cancelled(const schema::Result<T, EngineError>& r) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, EngineError::Kind::Cancelled);
  EXPECT_EQ(r.error().text(), "request cancelled");
  EXPECT_EQ(r.error().error_kind(), schema::ErrorKind::Cancelled);
}

TEST(CancelToken, WakesEachWatchOnceAndNoneAfterItIsDropped) {
  CancelToken token;
  int woken = 0, dropped_woken = 0;
  auto kept = token.watch([&] { ++woken; });
  {
    auto dropped = token.watch([&] { ++dropped_woken; });
  }
  EXPECT_FALSE(token.cancelled());
  CancelToken copy = token;
  copy.cancel();
  copy.cancel();
  EXPECT_TRUE(token.cancelled());
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(dropped_woken, 0);
  int late = 0;
  auto after = token.watch([&] { ++late; });  // already cancelled: woken at once
  EXPECT_EQ(late, 1);
}

// The cases the transfer meets a cancel in: while the server keeps it waiting, and before the
// send began (no connection is made at all).
TEST(CancelSend, EndsTheTransferAndClosesItsConnection) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::hang_forever(); });
  CancelToken token;
  HttpClient client;
  client.set_cancel(token);
  auto pending = std::async(std::launch::async, [&] { return client.send(get(server.url("/"))); });
  ASSERT_TRUE(server.wait_for_requests(1, kBound));
  token.cancel();
  ASSERT_EQ(pending.wait_for(kBound), std::future_status::ready) << "the send did not end";
  expect_cancelled(pending.get());
  EXPECT_TRUE(server.wait_for_client_closes(1, kBound)) << "the connection stayed open";

  // The token stays cancelled: a later send of the same call never connects.
  expect_cancelled(client.send(get(server.url("/again"))));
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(CancelSend, BeforeTheSendStartsNothingIsSent) {
  LoopbackServer server(ok);
  CancelToken token;
  token.cancel();
  Engine engine;
  engine.set_cancel(token);
  expect_cancelled(engine.send(get(server.url("/")), {"e", {}}));
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(CancelSend, AfterCompletionChangesNothing) {
  LoopbackServer server(ok);
  CancelToken token;
  HttpClient client;
  client.set_cancel(token);
  auto sent = client.send(get(server.url("/")));
  token.cancel();
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  EXPECT_EQ(sent->status, 200);
  EXPECT_EQ(sent->body, "ok");
}

// Many calls, one cancelled: the others are not disturbed.
TEST(CancelSend, OnlyTheCancelledCallEnds) {
  LoopbackServer server([](const RecordedRequest& r) {
    return r.target == "/hang" ? Reply::hang_forever() : Reply::http(200, {}, "ok");
  });
  CancelToken hung, other;
  HttpClient a, b;
  a.set_cancel(hung);
  b.set_cancel(other);
  auto pending = std::async(std::launch::async, [&] { return a.send(get(server.url("/hang"))); });
  ASSERT_TRUE(server.wait_for_requests(1, kBound));
  hung.cancel();
  ASSERT_EQ(pending.wait_for(kBound), std::future_status::ready);
  expect_cancelled(pending.get());
  auto fine = b.send(get(server.url("/fine")));
  ASSERT_TRUE(fine.ok()) << fine.error().text();
  EXPECT_EQ(fine->body, "ok");
}

TEST(CancelFetch, EndsADescriptionFetchThatNeverAnswers) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::hang_forever(); });
  FetchOptions options;
  auto pending =
      std::async(std::launch::async, [&] { return fetch(server.url("/openapi.json"), options); });
  ASSERT_TRUE(server.wait_for_requests(1, kBound));
  options.cancel.cancel();
  ASSERT_EQ(pending.wait_for(kBound), std::future_status::ready);
  expect_cancelled(pending.get());
  EXPECT_TRUE(server.wait_for_client_closes(1, kBound));
}

TEST(CancelPipeline, MidStepAndBetweenSteps) {
  struct Case {
    const char* name;
    bool hang_first;       // the first step's server never answers: cancel while it waits
    bool cancel_on_step;   // cancel from the observer once the first step completed
    std::size_t requests;  // what the server received in the end
  };
  const std::vector<Case> cases = {
      {"mid-step", true, false, 1},
      {"between steps", false, true, 1},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&c](const RecordedRequest& r) {
      return c.hang_first && r.target == "/one" ? Reply::hang_forever()
                                                : Reply::http(200, {}, "{}");
    });
    RequestsByName requests{{"one", get(server.url("/one"), "one")},
                            {"two", get(server.url("/two"), "two")}};
    schema::Pipeline pipeline{"p", {{"one", {}}, {"two", {}}}};
    const schema::Environment env{"e", {}};
    CancelToken token;
    Engine engine;
    engine.set_cancel(token);
    StepObserver observer;
    if (c.cancel_on_step) observer = [&token](std::size_t, const StepOutcome&) { token.cancel(); };
    auto pending = std::async(
        std::launch::async, [&] { return engine.run_pipeline(pipeline, requests, env, observer); });
    if (!c.cancel_on_step) {
      ASSERT_TRUE(server.wait_for_requests(1, kBound)) << c.name;
      token.cancel();
    }
    ASSERT_EQ(pending.wait_for(kBound), std::future_status::ready) << c.name;
    expect_cancelled(pending.get());
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
  }
}

}  // namespace
}  // namespace corvane::engine
