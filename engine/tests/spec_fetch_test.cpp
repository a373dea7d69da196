#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "corvane/engine/spec.hpp"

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
      {(dir_ / "missing.yaml").string(), "reading " + (dir_ / "missing.yaml").string() + ": No such file or directory"},
      {dir_.string(), "reading " + dir_.string() + ": Is a directory"},
      {bad, "reading " + bad + ": stream did not contain valid UTF-8"},
      // Only the exact lower-case schemes make a URL.
      {"HTTP://127.0.0.1:1/spec.json", "reading HTTP://127.0.0.1:1/spec.json: No such file or directory"},
      {"Https://127.0.0.1:1/spec.json", "reading Https://127.0.0.1:1/spec.json: No such file or directory"},
      {"file://" + bad, "reading file://" + bad + ": No such file or directory"},
      {"http:/127.0.0.1/x", "reading http:/127.0.0.1/x: No such file or directory"},
      // Used as given: no trimming, no home expansion.
      {" " + bad, "reading  " + bad + ": No such file or directory"},
      {"~/corvane-no-such-spec.yaml", "reading ~/corvane-no-such-spec.yaml: No such file or directory"},
      {"", "reading : No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = fetch(c.location);
    ASSERT_FALSE(r) << c.location;
    EXPECT_EQ(r.error().kind, EngineError::Kind::SpecResolutionFailed);
    EXPECT_EQ(r.error().text(), "spec resolution failed: " + c.message);
  }
}

}  // namespace
}  // namespace corvane::engine
