#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/desktop/dispatcher.hpp"
#include "corvane/schema/json.hpp"
#include "support/loopback_server.hpp"
#include "test_app.hpp"
#include "test_dir.hpp"

namespace corvane::desktop {
namespace {

using corvane::testing::LoopbackServer;
using corvane::testing::RecordedRequest;
using corvane::testing::Reply;
using testing::TestDir;

constexpr auto kBound = std::chrono::seconds(30);

std::string json_string(std::string_view s) {
  std::string out;
  schema::append_json_string(out, s);
  return out;
}

std::string save_args(const std::string& url, const std::string& path,
                      const std::string& rest = "") {
  return R"({"method":"GET","url":)" + json_string(url) +
         R"(,"query":{},"headers":{},"envVariables":{},"saveTo":)" + json_string(path) + rest + "}";
}

std::future<CommandReply> send(const std::string& args, const std::string& caller = "win") {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto reply = promise->get_future();
  EXPECT_TRUE(test_app().dispatch(
      "send_request", *schema::parse_json(args),
      [promise](CommandReply r) { promise->set_value(std::move(r)); }, caller));
  return reply;
}

CommandReply wait(std::future<CommandReply> reply) {
  EXPECT_EQ(reply.wait_for(kBound), std::future_status::ready) << "no reply";
  return reply.get();
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The body goes to the file whole, with no maximum size, and the reply says where instead of
// carrying it; a file already at the path is replaced only by a complete body.
TEST(SendAndSave, WritesTheWholeBodyToTheFileAndNothingElse) {
  std::string big(6 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/cut") {
      // Promises more than it sends, then closes: the transfer fails part way.
      Reply cut{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial", false, true};
      return cut;
    }
    if (r.target == "/missing") return Reply::http(404, {{"Content-Type", "text/plain"}}, "gone");
    return Reply::http(200, {{"Content-Type", "application/octet-stream"}}, big);
  });
  TestDir dir;
  const std::string old = dir.write("kept.bin", "what was there before");

  struct Case {
    std::string path;
    std::string target;
    int status;  // 0: the send fails
    std::string content;
  };
  for (const Case& c :
       {Case{dir.file("big.bin"), "/big", 200, big},
        Case{dir.file("missing.txt"), "/missing", 404, "gone"}, Case{old, "/big", 200, big}}) {
    CommandReply r = wait(send(save_args(server.url(c.target), c.path, R"(,"maxBodyBytes":1024)")));
    ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << c.target << ": " << r.text;
    auto reply = schema::parse_json(r.text);
    ASSERT_TRUE(reply.ok()) << r.text;
    EXPECT_EQ(reply->find("status")->as_int(), c.status) << c.target;
    EXPECT_EQ(reply->find("body")->as_string(), "") << c.target;
    const Json* saved = reply->find("saved");
    ASSERT_NE(saved, nullptr) << r.text;
    EXPECT_EQ(saved->find("path")->as_string(), c.path);
    EXPECT_EQ(saved->find("bytes")->as_int(), static_cast<std::int64_t>(c.content.size()));
    const std::string written = testing::slurp(c.path);
    EXPECT_EQ(written.size(), c.content.size()) << c.target;
    EXPECT_TRUE(written == c.content) << c.target;
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"big.bin", "kept.bin", "missing.txt"}));

  // A transfer that fails part way leaves the file that was there as it was, and no other.
  const std::string before = testing::slurp(dir.file("missing.txt"));
  CommandReply cut = wait(send(save_args(server.url("/cut"), dir.file("missing.txt"))));
  EXPECT_EQ(cut.kind, CommandReply::Kind::Error) << cut.text;
  EXPECT_EQ(testing::slurp(dir.file("missing.txt")), before);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"big.bin", "kept.bin", "missing.txt"}));
}

// While the body arrives it is on disk beside the target, never in memory, with progress told;
// a cancel ends the transfer and leaves no file at all.
TEST(SendAndSave, ACancelLeavesNoFile) {
  const std::string part(1 << 20, 'x');
  LoopbackServer server([&](const RecordedRequest&) {
    Reply r;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n" + part;
    r.hang_after = true;
    return r;
  });
  std::mutex mutex;
  std::promise<void> all_of_part;
  bool told = false;
  std::vector<std::string> totals;
  set_test_events([&](const std::string& event, const Json& payload) {
    if (event != "request://progress") return;
    std::lock_guard lock(mutex);
    // Before the head is in, nothing is on disk and no total is known yet.
    const Json* total = payload.find("receiveTotal");
    if (payload.find("received")->as_int() > 0)
      totals.push_back(total->is_null() ? "null" : std::to_string(total->as_int()));
    if (!told && payload.find("callId")->as_string() == "save1" &&
        payload.find("received")->as_int() == static_cast<std::int64_t>(part.size())) {
      told = true;
      all_of_part.set_value();
    }
  });
  TestDir dir;
  auto reply = send(save_args(server.url("/huge"), dir.file("huge.bin"), R"(,"callId":"save1")"));
  ASSERT_EQ(all_of_part.get_future().wait_for(kBound), std::future_status::ready);
  auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0], "huge.bin") << "the file is at its name before the body is whole";
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "/" + names[0]), part.size());

  std::promise<CommandReply> cancelled;
  test_app().dispatch(
      "cancel_call", *schema::parse_json(R"({"callId":"save1"})"),
      [&](CommandReply c) { cancelled.set_value(std::move(c)); }, "win");
  CommandReply r = wait(std::move(reply));
  set_test_events({});
  EXPECT_EQ(r.kind, CommandReply::Kind::Error);
  EXPECT_EQ(r.error_kind, ErrorKind::Cancelled) << r.text;
  EXPECT_TRUE(server.wait_for_client_closes(1, kBound)) << "the server did not see the close";
  EXPECT_TRUE(names_in(dir.path()).empty());
  std::lock_guard lock(mutex);
  ASSERT_FALSE(totals.empty());
  EXPECT_EQ(totals.front(), "1000000000");
}

// A target that cannot be written fails before anything is sent, naming the path and why.
TEST(SendAndSave, AnUnwritableTargetFailsAtOnceWithAClearError) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::http(200, {}, "body"); });
  TestDir dir;
  const std::string locked = dir.path() + "/locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(
      locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // The system lets root write anywhere but in its own file systems.
  const std::string unwritable = ::geteuid() == 0 ? "/sys" : locked;
  dir.write("file", "x");
  struct Case {
    std::string path;
    ErrorKind kind;
    std::string reason;
  };
  for (const Case& c :
       {Case{unwritable + "/body.bin", ErrorKind::Permission, "Permission denied"},
        Case{dir.path() + "/none/body.bin", ErrorKind::NotFound, "No such file or directory"},
        Case{dir.path() + "/file/body.bin", ErrorKind::NotDirectory, "Not a directory"},
        Case{dir.path(), ErrorKind::NotRegularFile, "Is a directory"}}) {
    CommandReply r = wait(send(save_args(server.url("/"), c.path)));
    EXPECT_EQ(r.kind, CommandReply::Kind::Error) << c.path;
    EXPECT_EQ(r.error_kind, c.kind) << c.path << ": " << r.text;
    EXPECT_EQ(r.text, "cannot save to " + c.path + ": " + c.reason);
  }
  EXPECT_TRUE(server.requests().empty()) << "sent although the body had nowhere to go";
}

// A streamed send whose head announces a body over the maximum is refused as too large before
// anything reaches the page, so that it can be sent to a file instead; one within it streams.
TEST(SendAndSave, AStreamedBodyKnownToBeOverTheMaximumIsRefusedAtItsHead) {
  LoopbackServer server([](const RecordedRequest& r) {
    return Reply::http(200, {{"Content-Type", "text/plain"}},
                       std::string(r.target == "/big" ? 5000 : 500, 'b'));
  });
  for (const auto& [target, refused] : {std::pair{"/big", true}, std::pair{"/small", false}}) {
    std::atomic<int> opened{0};
    OpenStreamFn open = [&]() -> std::optional<StreamChannel> {
      ++opened;
      return StreamChannel{"app://localhost/_channel/s", [](std::string_view) { return true; },
                           [] {}};
    };
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto reply = promise->get_future();
    ASSERT_TRUE(test_app().dispatch(
        "send_request",
        *schema::parse_json(
            R"({"method":"GET","url":)" + json_string(server.url(target)) +
            R"(,"query":{},"headers":{},"envVariables":{},"stream":true,"maxBodyBytes":1000})"),
        [promise](CommandReply r) {
          // Only the first reply counts: the head, or the refusal.
          try {
            promise->set_value(std::move(r));
          } catch (const std::future_error&) {
          }
        },
        "win", {}, open));
    CommandReply r = wait(std::move(reply));
    if (refused) {
      EXPECT_EQ(r.kind, CommandReply::Kind::Error) << r.text;
      EXPECT_EQ(r.error_kind, ErrorKind::TooLarge);
      EXPECT_EQ(r.text, "response body of 5000 bytes exceeds 1000 bytes");
      EXPECT_EQ(opened.load(), 0);
    } else {
      EXPECT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
      EXPECT_EQ(opened.load(), 1);
    }
  }
}

}  // namespace
}  // namespace corvane::desktop
