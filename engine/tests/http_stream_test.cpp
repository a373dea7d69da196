/*
 * Runs HttpClient against a loopback server to check what its body sink and its progress watch are
 * told while a transfer is under way. Each test scripts the server's reply in a lambda, installs
 * the callbacks on a client before send, and compares what they gathered with the result. The
 * callbacks write into locals of the test by reference, so those locals are declared before the
 * client and outlive the send. The stalled-stream test sends from a second thread, so the record
 * it reads meanwhile is guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/engine/engine.hpp"
#include "support/loopback_server.hpp"

namespace corvane::engine {
namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// Limit for waits that are expected to succeed. They return as soon as the event comes, so its
// length costs time only when something is stuck.
constexpr auto kBound = std::chrono::seconds(20);

schema::Request get(std::string url) {
  schema::Request r;
  r.name = "t";
  r.method = schema::HttpMethod::GET;
  r.url = std::move(url);
  return r;
}

// What a sink saw, in order: "head 200" and then each body part.
struct Seen {
  // Guards log and body while a send is running. Checks made after send has returned read them
  // without it.
  std::mutex mutex;
  std::vector<std::string> log;
  std::string body;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(entry));
  }
};

// Builds a sink that records into seen, which it holds by reference. go_on is copied into the body
// callback and decides whether the transfer continues; left empty, every part is accepted.
BodySink sink_into(Seen& seen, std::function<bool(std::string_view)> go_on = {}) {
  return BodySink{[&seen](const EngineResponse& head) {
                    // at() throws when the header is absent, so a reply served to this sink must
                    // carry a Content-Type.
                    seen.add("head " + std::to_string(head.status) + " " +
                             head.headers.at("content-type") + " " + head.http_version);
                    EXPECT_TRUE(head.body.empty());
                    return true;
                  },
                  [&seen, go_on](std::string_view bytes) {
                    {
                      // The part is stored before go_on is asked, so a refused part still counts
                      // in body. The lock ends first, so a thread that go_on wakes can read seen
                      // at once.
                      std::lock_guard lock(seen.mutex);
                      seen.body.append(bytes);
                    }
                    return go_on ? go_on(bytes) : true;
                  }};
}

// A stream that stalls after its first event: the head and that event reach the sink while the
// server still holds the connection open, and a cancel then ends the send and closes it.
TEST(BodySink, AStalledStreamIsSeenAsItComesAndACancelClosesIt) {
  // With neither a length nor chunked coding, the body ends only when the connection closes, so
  // the client cannot take the first event for the whole reply.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n\r\n";
  LoopbackServer server([&](const RecordedRequest&) {
    Reply r;
    r.raw = head + "data: one\n\n";
    r.hang_after = true;
    return r;
  });
  Seen seen;
  std::promise<void> first_event;
  CancelToken cancel;
  HttpClient client;
  client.set_cancel(cancel);
  // set_value throws on a second call, so this relies on the event reaching the sink as a single
  // part.
  client.set_body_sink(sink_into(seen, [&](std::string_view) {
    first_event.set_value();
    return true;
  }));
  // The explicit launch policy matters: a deferred send would not start until get(), and the first
  // event would never come.
  auto sent = std::async(std::launch::async, [&] { return client.send(get(server.url("/s"))); });
  ASSERT_EQ(first_event.get_future().wait_for(kBound), std::future_status::ready);
  // A timeout is the wanted outcome here: the event has been delivered, yet send is still waiting
  // for more.
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "the send ended while the server held the stream open";
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.log, std::vector<std::string>{"head 200 text/event-stream 1.1"});
    EXPECT_EQ(seen.body, "data: one\n\n");
  }
  cancel.cancel();
  ASSERT_EQ(sent.wait_for(kBound), std::future_status::ready);
  auto result = sent.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error_kind(), schema::ErrorKind::Cancelled);
  EXPECT_TRUE(server.wait_for_client_closes(1, kBound)) << "the server did not see the close";
}

// A sink takes bodies of any size (no maximum), a refusal stops the transfer as a cancel, and a
// head other than 2xx, or one without a body, is still told once, before the body.
TEST(BodySink, TakesTheWholeBodyOrStopsWhenTheSinkRefuses) {
  const std::string big(3 << 20, 'b');
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/missing")
      return Reply::http(404, {{"Content-Type", "text/plain"}}, "not here");
    if (r.target == "/empty") return Reply::http(204, {{"Content-Type", "text/plain"}});
    return Reply::http(200, {{"Content-Type", "application/octet-stream"}}, big);
  });
  struct Case {
    std::string path;
    std::string head;
    std::string body;
  };
  for (const Case& c : {Case{"/big", "head 200 application/octet-stream 1.1", big},
                        Case{"/missing", "head 404 text/plain 1.1", "not here"},
                        Case{"/empty", "head 204 text/plain 1.1", ""}}) {
    Seen seen;
    HttpClient client;
    // The /big body has 3,145,728 bytes, far over this maximum of 1024, so its success shows that
    // the maximum does not apply to a sink.
    client.set_max_body_bytes(1024);
    client.set_body_sink(sink_into(seen));
    auto sent = client.send(get(server.url(c.path)));
    ASSERT_TRUE(sent) << c.path << ": " << sent.error().text();
    // Skips the five characters of "head " and reads the three digits of the status, so "head 404
    // text/plain 1.1" gives 404.
    EXPECT_EQ(sent->status, std::stoi(c.head.substr(5, 3))) << c.path;
    EXPECT_TRUE(sent->body.empty()) << c.path;
    EXPECT_EQ(seen.log, std::vector<std::string>{c.head}) << c.path;
    EXPECT_EQ(seen.body.size(), c.body.size()) << c.path;
    // Compared as a plain bool because EXPECT_EQ would print both bodies on a mismatch, 3 MiB each
    // for /big.
    EXPECT_TRUE(seen.body == c.body) << c.path;
  }

  Seen refused;
  HttpClient client;
  client.set_body_sink(sink_into(refused, [](std::string_view) { return false; }));
  auto stopped = client.send(get(server.url("/big")));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().error_kind(), schema::ErrorKind::Cancelled);
  // The refused part was already recorded, so the check is that the body was cut short, not that
  // it is empty.
  EXPECT_LT(refused.body.size(), big.size());
}

// Progress tells of the upload and then of the download, each with its total, never going back;
// the last report has every byte, and the watch's interval bounds how often it is told.
TEST(Progress, TellsOfTheUploadAndTheDownloadWithTheirTotals) {
  const std::string upload(8 << 20, 'u');
  const std::string download(4 << 20, 'd');
  LoopbackServer server([&](const RecordedRequest&) {
    return Reply::http(200, {{"Content-Type", "application/octet-stream"}}, download);
  });
  schema::Request post = get(server.url("/up"));
  post.method = schema::HttpMethod::POST;
  post.body = schema::Body{"application/octet-stream", upload};

  std::vector<TransferProgress> seen;
  HttpClient client;
  client.set_progress(ProgressWatch{[&](const TransferProgress& p) { seen.push_back(p); },
                                    std::chrono::milliseconds(0)});
  auto sent = client.send(post);
  ASSERT_TRUE(sent) << sent.error().text();
  ASSERT_FALSE(seen.empty());
  bool upload_told = false, download_told = false;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const TransferProgress& p = seen[i];
    // A report may lack a total. value_or then supplies the expected size, so an absent total
    // passes and a wrong one fails.
    EXPECT_EQ(p.send_total.value_or(upload.size()), upload.size()) << i;
    EXPECT_EQ(p.receive_total.value_or(download.size()), download.size()) << i;
    // Counts only while nothing has been received, so that a total first given during the download
    // does not pass for the upload's.
    upload_told = upload_told || (p.send_total && p.received == 0);
    download_told = download_told || p.receive_total.has_value();
    if (i == 0) continue;
    EXPECT_GE(p.sent, seen[i - 1].sent) << i;
    EXPECT_GE(p.received, seen[i - 1].received) << i;
    EXPECT_GE(p.elapsed_ms, seen[i - 1].elapsed_ms) << i;
  }
  EXPECT_TRUE(upload_told) << "no report carried the upload's total before the answer";
  EXPECT_TRUE(download_told) << "no report carried the download's total";
  EXPECT_EQ(seen.back().sent, upload.size());
  EXPECT_EQ(seen.back().received, download.size());

  std::vector<TransferProgress> few;
  HttpClient seldom;
  seldom.set_progress(
      ProgressWatch{[&](const TransferProgress& p) { few.push_back(p); }, std::chrono::hours(1)});
  ASSERT_TRUE(seldom.send(post));
  // Exactly one: the hour does not run out during the send, yet the watch must not stay silent
  // either.
  EXPECT_EQ(few.size(), 1U);
}

}  // namespace
}  // namespace corvane::engine
