#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include "corvane/engine/spec.hpp"
#include "support/loopback_server.hpp"

namespace corvane::engine {
namespace {

namespace fs = std::filesystem;

class SpecFetchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("corvane-fetch-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates a file in the test's directory and returns its path in the form fetch takes.
  std::string write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    // Binary mode writes the bytes as given. The stream is a temporary, closed at the end of this
    // statement, so the file is complete before its path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(SpecFetchFiles, ReadsTheWholeFileUnchanged) {
  // Holds CRLF and LF line ends and a two-byte UTF-8 character, so any conversion of line ends or
  // encoding would show.
  std::string text = "openapi: 3.1.0\r\npaths: {}\r\ninfo: {title: \"caf\xC3\xA9\"}\n";
  auto r = fetch(write("spec.yaml", text));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r.value(), text);
  auto empty = fetch(write("empty.json", ""));
  ASSERT_TRUE(empty);
  // An empty file is a valid result and not an error.
  EXPECT_EQ(empty.value(), "");
}

TEST_F(SpecFetchFiles, FailuresSayReadingAndRepeatTheLocation) {
  // The bytes FF and FE cannot occur in UTF-8. In a file this is an error, unlike a network body,
  // where such bytes are replaced.
  std::string bad = write("bad.yaml", "title: \xFF\xFE bytes\n");
  struct Case {
    std::string location;
    std::string message;
  };
  // The location must come back letter for letter. The case with a leading space therefore has two
  // spaces after `reading`, and the empty location leaves only `reading : `.
  const Case cases[] = {
      {(dir_ / "missing.yaml").string(),
       "reading " + (dir_ / "missing.yaml").string() + ": No such file or directory"},
      {dir_.string(), "reading " + dir_.string() + ": Is a directory"},
      {bad, "reading " + bad + ": stream did not contain valid UTF-8"},
      // Only the exact lower-case schemes make a URL.
      {"HTTP://127.0.0.1:1/spec.json",
       "reading HTTP://127.0.0.1:1/spec.json: No such file or directory"},
      {"Https://127.0.0.1:1/spec.json",
       "reading Https://127.0.0.1:1/spec.json: No such file or directory"},
      {"file://" + bad, "reading file://" + bad + ": No such file or directory"},
      {"http:/127.0.0.1/x", "reading http:/127.0.0.1/x: No such file or directory"},
      // Used as given: no trimming, no home expansion.
      {" " + bad, "reading  " + bad + ": No such file or directory"},
      {"~/corvane-no-such-spec.yaml",
       "reading ~/corvane-no-such-spec.yaml: No such file or directory"},
      {"", "reading : No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = fetch(c.location);
    ASSERT_FALSE(r) << c.location;
    EXPECT_EQ(r.error().kind, EngineError::Kind::SpecResolutionFailed);
    EXPECT_EQ(r.error().text(), "spec resolution failed: " + c.message);
  }
}

// What a user may type as a location: nothing but a regular file is read, and no file past the
// maximum, so a FIFO cannot block the call and a device cannot fill memory.
TEST_F(SpecFetchFiles, OnlyRegularFilesWithinTheMaximumAreRead) {
  // Opening a FIFO to read waits until someone opens it to write, and nobody does here, so a plain
  // open would never return.
  const std::string fifo = (dir_ / "spec.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The text is 10 + 100 + 1 = 111 bytes, well over the small maximum of 64, and the same file
  // serves the exact limit further down.
  const std::string big = write("big.yaml", "paths: {}\n" + std::string(100, '#') + "\n");
  FetchOptions small;
  small.max_bytes = 64;
  struct Case {
    std::string location;
    FetchOptions options;
    std::string message;
  };
  const Case cases[] = {
      {fifo, {}, "not a regular file"},
      {"/dev/zero", {}, "not a regular file"},
      {"/dev/null", {}, "not a regular file"},
      {dir_.string(), {}, "Is a directory"},
      {big, small, "the description exceeds 64 bytes"},
  };
  for (const auto& c : cases) {
    // A reader that did block on the FIFO is let go after a while, so the test fails instead of
    // hanging.
    auto result = std::async(std::launch::async, [&] { return fetch(c.location, c.options); });
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << c.location << " blocked";
      // Opening the writing end lets a blocked reader go on, and closing it gives that reader the
      // end of the file. O_NONBLOCK makes the open fail, instead of block in turn, when no reader
      // is there.
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    // Ends the thread's work before the iteration does, which the lambda needs because it refers
    // to `c` and the locals here.
    auto r = result.get();
    ASSERT_FALSE(r) << c.location;
    EXPECT_EQ(r.error().text(), "spec resolution failed: reading " + c.location + ": " + c.message);
  }
  // The maximum is inclusive: a file of exactly 111 bytes is read whole.
  small.max_bytes = 111;
  auto exact = fetch(big, small);
  ASSERT_TRUE(exact) << exact.error().text();
  EXPECT_EQ(exact->text.size(), 111u);
}

using corvane::testing::LoopbackServer;
using corvane::testing::RecordedRequest;
using corvane::testing::Reply;

TEST(SpecFetchUrl, OneGetWithNoHeadersOfOurOwnAndAnyStatus) {
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/missing") {
      return Reply::http(404, {{"Content-Type", "text/html"}},
                         "<html><body>Not Found</body></html>");
    }
    if (r.target == "/latin1")
      return Reply::http(200, {{"Content-Type", "text/yaml; charset=latin1"}},
                         "title: caf\xE9\npaths: {}\n");
    return Reply::http(200, {{"Content-Type", "application/json"}}, R"({"paths":{}})");
  });
  auto ok = fetch(server.url("/openapi.json"));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok.value(), R"({"paths":{}})");
  // Taken before the next fetch, so it must hold one request: no probe went out ahead of the GET.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/openapi.json");
  std::vector<std::string> names;
  for (const auto& line : requests[0].header_lines())
    names.push_back(corvane::testing::lower_copy(line.substr(0, line.find(':'))));
  // Sorted so that the comparison does not depend on the order in which the headers were sent.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"accept", "host"}));
  // Leaves out the first letter, so that either `Accept` or `accept` matches.
  EXPECT_NE(requests[0].head.find("ccept: */*"), std::string::npos) << requests[0].head;

  // The status does not decide success: the page of a 404 is returned as text like any other.
  auto missing = fetch(server.url("/missing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.value(), "<html><body>Not Found</body></html>");

  // Bad bytes from the network become U+FFFD instead of failing.
  auto latin1 = fetch(server.url("/latin1"));
  ASSERT_TRUE(latin1);
  EXPECT_EQ(latin1.value(), "title: caf\xEF\xBF\xBD\npaths: {}\n");
  // The replaced text must still be usable, so it is parsed and the title read back with U+FFFD in
  // it.
  auto parsed = parse_spec_text(latin1.value());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->find("title")->as_string(), "caf\xEF\xBF\xBD");
  // Each fetch is its own client and connection.
  EXPECT_EQ(server.connection_count(), 3u);
}

TEST(SpecFetchUrl, FailuresSayFetchingAndRepeatTheLocation) {
  // A port that nothing listens on: a server started and stopped.
  std::string closed;
  {
    LoopbackServer server([](const RecordedRequest&) { return Reply::http(200); });
    closed = server.url("/spec.yaml");
    // Stopping the server frees the port while `closed` keeps its address, so the connection is
    // refused.
    server.stop();
  }
  // The other two locations are malformed URLs, one without a host and one with an open IPv6
  // bracket. They begin with a URL scheme, so they fail as `fetching` and are not tried as files.
  for (const std::string& location :
       {closed, std::string("http://"), std::string("https://[::1")}) {
    auto r = fetch(location);
    ASSERT_FALSE(r) << location;
    std::string prefix = "spec resolution failed: fetching " + location + ": ";
    EXPECT_EQ(r.error().text().substr(0, prefix.size()), prefix) << r.error().text();
    // Some reason must follow the prefix; its wording differs by case and is left open.
    EXPECT_GT(r.error().text().size(), prefix.size());
  }
}

TEST(SpecFetchUrl, AnEndlessBodyStopsAtTheMaximum) {
  LoopbackServer server([](const RecordedRequest&) {
    // The head gives no Content-Length, so the body has no announced end, and a fetch without a
    // maximum would read on and on.
    return Reply{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[", false, false, "1,"};
  });
  FetchOptions options;
  // 1 << 16 is 65536, the number the message below repeats.
  options.max_bytes = 1 << 16;
  auto r = fetch(server.url("/spec.json"), options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "spec resolution failed: fetching " + server.url("/spec.json") +
                                  ": error sending request for url (" + server.url("/spec.json") +
                                  "): response body exceeds 65536 bytes");
}

// Validators go out only when the caller has them; a 304 to them is "not modified", with no text.
TEST(SpecFetchUrl, ValidatorsAreSentAndAnswered) {
  LoopbackServer server([](const RecordedRequest& r) {
    std::string head = corvane::testing::lower_copy(r.head);
    // Either validator alone is enough for the 304. The head was put in lower case before, so the
    // date is compared in lower case too.
    bool revalidating =
        head.find("if-none-match: \"v1\"") != std::string::npos ||
        head.find("if-modified-since: tue, 01 dec 2026 10:00:00 gmt") != std::string::npos;
    if (revalidating) return Reply::http(304, {{"ETag", "\"v1\""}});
    return Reply::http(200,
                       {{"ETag", "\"v1\""}, {"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}},
                       "paths: {}\n");
  });
  auto first = fetch(server.url("/spec.yaml"), {});
  // The first answer supplies both validators, and the later fetches send back what was received
  // here.
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE(first->not_modified);
  EXPECT_EQ(first->text, "paths: {}\n");
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->etag, "\"v1\"");
  EXPECT_EQ(first->last_modified, "Tue, 01 Dec 2026 10:00:00 GMT");

  // The two options carry one validator each, so that neither can hide that the other was not
  // sent.
  FetchOptions by_etag;
  by_etag.etag = first->etag;
  FetchOptions by_date;
  by_date.last_modified = first->last_modified;
  for (const FetchOptions& options : {by_etag, by_date}) {
    auto again = fetch(server.url("/spec.yaml"), options);
    ASSERT_TRUE(again) << again.error().text();
    // A 304 has no body. The caller has to look at not_modified to tell this from a description
    // that is really empty.
    EXPECT_TRUE(again->not_modified);
    EXPECT_EQ(again->text, "");
  }
  auto heads = server.requests();
  // The requests are in the order of the fetches: the plain one, then the ETag, then the date.
  ASSERT_EQ(heads.size(), 3u);
  // Covers both validator headers at once, as both names begin with `if-`.
  EXPECT_EQ(heads[0].head.find("if-"), std::string::npos) << heads[0].head;
  EXPECT_EQ(heads[1].head.find("if-modified-since"), std::string::npos) << heads[1].head;
  EXPECT_EQ(heads[2].head.find("if-none-match"), std::string::npos) << heads[2].head;
}

TEST(SpecHash, SameTextSameHashAnyChangeAnother) {
  const std::string text = "openapi: 3.1.0\npaths: {}\n";
  // The second text is a separate copy, so equal hashes must come from the characters and not from
  // the address.
  EXPECT_EQ(text_hash(text), text_hash(std::string(text)));
  EXPECT_EQ(text_hash(text).size(), 16u);
  // Collects every hash so far, so each insert below compares a variant with all the earlier ones
  // and not just with the original.
  std::set<std::string> seen{text_hash(""), text_hash(text)};
  // Every one-bit change, every shortening, and zeros either side of an eight-byte step.
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    // Flips the lowest bit of one character and leaves the length as it was.
    changed[i] ^= 1;
    EXPECT_TRUE(seen.insert(text_hash(changed)).second) << i;
    // The text cut to length 0 is the empty one, whose hash is in the set from the start, so
    // inserting it again would fail.
    if (i > 0) {
      EXPECT_TRUE(seen.insert(text_hash(text.substr(0, i))).second) << i;
    }
  }
  // Eight and nine zero bytes differ only in length, so the length has to count in the hash even
  // where the bytes add nothing.
  EXPECT_TRUE(seen.insert(text_hash(std::string(8, '\0'))).second);
  EXPECT_TRUE(seen.insert(text_hash(std::string(9, '\0'))).second);
}

}  // namespace
}  // namespace corvane::engine
