/*
 * Saves a response body to a file while it arrives. The callbacks from sink write each piece and
 * report progress, and finish commits the file. A callback can only answer false, so the reason of
 * a failed write waits in failure_ until finish returns it.
 */
#include "corvane/engine/file_sink.hpp"

namespace corvane::engine {

using schema::err;
using schema::Failure;

namespace {

Failure about(const std::string& path, Failure f) {
  return std::move(f).prefixed("cannot save to " + path + ": ");
}

}  // namespace

schema::Result<FileSink, Failure> FileSink::open(const std::string& path) {
  auto writer = schema::fs::FileWriter::begin(path);
  if (!writer) return err(about(path, std::move(writer.error())));
  return FileSink(path, std::move(*writer));
}

FileSink::FileSink(std::string path, schema::fs::FileWriter writer)
    : path_(std::move(path)), writer_(std::move(writer)) {}

// Both callbacks hold this, so the FileSink must stay at the same address for as long as the
// BodySink is in use.
BodySink FileSink::sink(Progress progress) {
  return BodySink{[this, progress](const EngineResponse& head) {
                    total_ = content_length(head);
                    if (progress) progress(0, total_);
                    return true;
                  },
                  [this, progress](std::string_view bytes) {
                    auto written = writer_.write(bytes);
                    if (!written) {
                      failure_ = about(path_, std::move(written.error()));
                      return false;
                    }
                    if (progress) progress(writer_.bytes(), total_);
                    return true;
                  }};
}

schema::Result<std::uint64_t, Failure> FileSink::finish() {
  // After a failed write the file is not committed.
  if (failure_) return err(*failure_);
  auto done = writer_.commit();
  if (!done) return err(about(path_, std::move(done.error())));
  return writer_.bytes();
}

}  // namespace corvane::engine
