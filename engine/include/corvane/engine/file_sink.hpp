#pragma once

// A response body written straight to a file as it arrives, never held in memory: the file appears
// at its path whole when the send completes, and nothing is left behind when it fails or is
// cancelled.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "corvane/engine/http_client.hpp"
#include "corvane/schema/failure.hpp"
#include "corvane/schema/files.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::engine {

class FileSink {
 public:
  // Told of the bytes written so far, and of the total when the head gives one (Content-Length).
  using Progress = std::function<void(std::uint64_t bytes, std::optional<std::uint64_t> total)>;

  // Starts the file's temporary beside path; a folder that cannot take it fails here, before
  // anything is sent. The failure's text names the path.
  static schema::Result<FileSink, schema::Failure> open(const std::string& path);

  // The sink for the send; it lives as long as this FileSink does. Progress, when given, is told
  // after each part.
  BodySink sink(Progress progress = {});
  // After a send that succeeded: puts the file at its path. Fails when a part could not be written
  // (the send then ended as cancelled) or the file cannot be completed.
  schema::Result<std::uint64_t, schema::Failure> finish();
  // Why the sink stopped the transfer, when a write failed.
  const std::optional<schema::Failure>& failure() const { return failure_; }
  const std::string& path() const { return path_; }

 private:
  FileSink(std::string path, schema::fs::FileWriter writer);

  std::string path_;
  schema::fs::FileWriter writer_;
  std::optional<std::uint64_t> total_;
  std::optional<schema::Failure> failure_;
};

}  // namespace corvane::engine
