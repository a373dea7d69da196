/*
 * Checks that a CancelToken ends work in progress: single sends, description fetches, pipelines
 * and a stuck name lookup. Most tests start the call on another thread, wait until the server has
 * seen its request, cancel from the test thread and then expect the Cancelled error within a
 * bound. Waiting for the request first makes the cancel land during the transfer and not before
 * it. The lookup test needs a silent name server, so it runs in a forked child that reports
 * through its exit code.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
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

// A template because sends, fetches and pipeline runs return different value types with the same
// error. The ASSERT leaves only this helper, so the calling test goes on after a failure here.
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
  // The returned handle keeps the callback registered; the second watch goes out of scope before
  // the cancel and must stay silent.
  auto kept = token.watch([&] { ++woken; });
  {
    auto dropped = token.watch([&] { ++dropped_woken; });
  }
  EXPECT_FALSE(token.cancelled());
  // Copies share one state: cancelling the copy shows on the original, and the second cancel wakes
  // nobody again.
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
  // The future of std::async waits for its thread when destroyed. It is declared last so that this
  // happens before the client, token and server it uses go away.
  auto pending = std::async(std::launch::async, [&] { return client.send(get(server.url("/"))); });
  ASSERT_TRUE(server.wait_for_requests(1, kBound));
  token.cancel();
  ASSERT_EQ(pending.wait_for(kBound), std::future_status::ready) << "the send did not end";
  expect_cancelled(pending.get());
  EXPECT_TRUE(server.wait_for_client_closes(1, kBound)) << "the connection stayed open";

  // The token stays cancelled: a later send of the same call never connects.
  expect_cancelled(client.send(get(server.url("/again"))));
  // The count is still the one connection of the first send.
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
  // The result is already held here, so a late cancel must not turn it into an error.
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
  // Each client has its own token; b sends after hung was cancelled and must not notice.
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
  // The task refers to this same options object, so it has to outlive the fetch; the cancel
  // reaches the running transfer through the shared token state.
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
    // The observer runs after /one has completed and before /two is sent, so cancelling there hits
    // the gap between the steps.
    if (c.cancel_on_step) observer = [&token](std::size_t, const StepOutcome&) { token.cancel(); };
    auto pending = std::async(
        std::launch::async, [&] { return engine.run_pipeline(pipeline, requests, env, observer); });
    if (!c.cancel_on_step) {
      // With a hanging first step the cancel must wait until /one has arrived, or the server might
      // have received nothing at all.
      ASSERT_TRUE(server.wait_for_requests(1, kBound)) << c.name;
      token.cancel();
    }
    ASSERT_EQ(pending.wait_for(kBound), std::future_status::ready) << c.name;
    expect_cancelled(pending.get());
    // One request in both cases: /two must never be sent, whether /one was cut off or had
    // finished.
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
  }
}

// A lookup whose name server never answers. The send runs in a child process with user, mount and
// network namespaces of its own, where /etc/resolv.conf names a loopback UDP socket that reads the
// query and stays silent (the resolver would wait 30 s per attempt).
namespace silent_dns {

// The child's verdict travels as its exit code, since a test failure recorded in a forked process
// would not reach the parent. kNoNamespace means the setup was refused and leads to a skip, not a
// failure.
enum Exit { kReleased = 0, kHeld = 1, kNotCancelled = 2, kNoQuery = 3, kNoNamespace = 77 };

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // The flush is part of the check: the text sits in a buffer until then, and /proc reports a
  // refused write only when it is made.
  return static_cast<bool>(out.flush());
}

bool enter_namespaces() {
  // Read before unshare, because inside the new user namespace the ids are unmapped until the maps
  // are written.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  // Asking for the user namespace in the same call is what lets an unprivileged process create the
  // other two.
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) return false;
  // The order matters: the kernel refuses an unprivileged gid_map until setgroups is denied. With
  // uid 1000 the map reads "0 1000 1", so root inside is that one user outside.
  if (!write_file("/proc/self/setgroups", "deny") ||
      !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return false;
  // Makes all mounts private so that the bind mount below does not spread to other mount
  // namespaces.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // The new network namespace starts with its loopback interface down.
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "lo");
  // Reads the current flags first and adds IFF_UP to them, so the interface keeps its other flags.
  bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
            (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  if (s >= 0) ::close(s);
  if (!up) return false;
  char dir[] = "/tmp/corvane-dns-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return false;
  std::string conf = std::string(dir) + "/resolv.conf";
  // The bind mount covers /etc/resolv.conf for this child alone; the system's own file is not
  // touched.
  return write_file(conf, "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n") &&
         ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

[[noreturn]] void run_child() {
  if (!enter_namespaces()) ::_exit(kNoNamespace);
  int dns = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(53);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket must stay bound although its queries are not answered: with the port closed the
  // kernel would report it unreachable and the lookup could fail early. Port 53 can be bound
  // because the child is root in its own namespace.
  if (dns < 0 || ::bind(dns, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    ::_exit(kNoNamespace);
  // With a proxy set, libcurl would contact the proxy and not look up the test's host itself.
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);

  // Leaked on purpose: the child leaves with _exit, whatever state the send is in.
  auto* token = new CancelToken;
  auto* client = new HttpClient;
  client->set_cancel(*token);
  auto* pending = new std::future<SendResult>(std::async(
      std::launch::async, [client] { return client->send(get("http://silent.corvane.test/")); }));
  pollfd query{dns, POLLIN, 0};
  // A waiting packet proves that the lookup is under way, so the cancel that follows lands inside
  // it.
  if (::poll(&query, 1, 10'000) != 1) ::_exit(kNoQuery);
  token->cancel();
  // The bound of 10 s is well below the resolver's 30 s, so a send that ends in time did not
  // simply run into the resolver's timeout.
  if (pending->wait_for(kBound) != std::future_status::ready) ::_exit(kHeld);
  SendResult result = pending->get();
  bool cancelled = !result.ok() && result.error().kind == EngineError::Kind::Cancelled;
  ::_exit(cancelled ? kReleased : kNotCancelled);
}

}  // namespace silent_dns

TEST(CancelSend, DuringALookupTheNameServerNeverAnswers) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // run_child does not return, so the child never goes on into the rest of the test program.
  if (child == 0) silent_dns::run_child();
  int status = 0;
  // The child may wait 10 s for the query and 10 s for the send; 5 s more for setup makes 25 s.
  const auto deadline = std::chrono::steady_clock::now() + 2 * kBound + std::chrono::seconds(5);
  pid_t done = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running.
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child did not end";
  }
  ASSERT_TRUE(WIFEXITED(status));
  int code = WEXITSTATUS(status);
  if (code == silent_dns::kNoNamespace) GTEST_SKIP() << "no user namespaces here";
  // The two checks before the last one only add a clear reason; kNotCancelled is caught by the
  // final comparison.
  EXPECT_NE(code, silent_dns::kNoQuery) << "the lookup never reached the name server";
  EXPECT_NE(code, silent_dns::kHeld) << "the cancelled send waited for the lookup";
  EXPECT_EQ(code, silent_dns::kReleased);
}

}  // namespace
}  // namespace corvane::engine
