#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "corvane/engine/spec.hpp"
#include "support/loopback_server.hpp"

namespace corvane::engine {
namespace {

namespace fs = std::filesystem;

class SpecFetchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvane-fetch-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(SpecFetchFiles, ReadsTheWholeFileUnchanged) {
  std::string text = "openapi: 3.1.0\r\npaths: {}\r\ninfo: {title: \"caf\xC3\xA9\"}\n";
  auto r = fetch(write("spec.yaml", text));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r.value(), text);
  auto empty = fetch(write("empty.json", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value(), "");
}

TEST_F(SpecFetchFiles, FailuresSayReadingAndRepeatTheLocation) {
  std::string bad = write("bad.yaml", "title: \xFF\xFE bytes\n");
  struct Case {
    std::string location;
    std::string message;
  };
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
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/openapi.json");
  std::vector<std::string> names;
  for (const auto& line : requests[0].header_lines())
    names.push_back(corvane::testing::lower_copy(line.substr(0, line.find(':'))));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"accept", "host"}));
  EXPECT_NE(requests[0].head.find("ccept: */*"), std::string::npos) << requests[0].head;

  auto missing = fetch(server.url("/missing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.value(), "<html><body>Not Found</body></html>");

  // Bad bytes from the network become U+FFFD instead of failing.
  auto latin1 = fetch(server.url("/latin1"));
  ASSERT_TRUE(latin1);
  EXPECT_EQ(latin1.value(), "title: caf\xEF\xBF\xBD\npaths: {}\n");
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
    server.stop();
  }
  for (const std::string& location :
       {closed, std::string("http://"), std::string("https://[::1")}) {
    auto r = fetch(location);
    ASSERT_FALSE(r) << location;
    std::string prefix = "spec resolution failed: fetching " + location + ": ";
    EXPECT_EQ(r.error().text().substr(0, prefix.size()), prefix) << r.error().text();
    EXPECT_GT(r.error().text().size(), prefix.size());
  }
}

}  // namespace
}  // namespace corvane::engine
