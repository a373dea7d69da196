#pragma once

// File access shared by the engine and the commands: whole-file reads that refuse anything but
// a regular file, and writes that never leave a truncated document behind.

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/schema/failure.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::schema::fs {

// Reads the whole of a regular file as bytes (anything else, such as a folder, a FIFO or a
// device, is refused at once). The failure carries the system's description and errno.
// A file longer than max_bytes is refused without reading past the limit.
Result<std::string, Failure> read_file(const std::string& path, std::size_t max_bytes = SIZE_MAX);

// Reads the whole file and checks that it is UTF-8 text (a failure of kind Parse otherwise).
Result<std::string, Failure> read_text_file(const std::string& path,
                                            std::size_t max_bytes = SIZE_MAX);

// Replaces the file's content through a temporary file in the same folder that is flushed and
// renamed over it. The file's mode (and, where allowed, owner) is kept; a path that is a symbolic
// link is written through to its target. The failure carries the system's description and errno.
Result<Unit, Failure> write_file_atomic(const std::string& path, std::string_view content);

// Creates the file with the content, but only if nothing exists at path (not even a dangling link):
// the content appears whole or not at all. false when the name is taken, and nothing is written.
Result<bool, Failure> create_file_new(const std::string& path, std::string_view content);

// A file written in parts, of any size, that appears at its path whole or not at all: the parts go
// to a temporary file in the same folder, flushed and renamed over the path by commit (the same
// way as write_file_atomic). Destroyed without a commit, it removes the temporary file.
class FileWriter {
 public:
  // Starts the temporary file; fails at once when the folder cannot take it.
  static Result<FileWriter, Failure> begin(const std::string& path);
  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  Result<Unit, Failure> write(std::string_view bytes);
  // Flushes the parts to disk and puts the file at its path, replacing what was there.
  Result<Unit, Failure> commit();
  std::uint64_t bytes() const { return bytes_; }
  const std::string& path() const { return target_; }

 private:
  FileWriter(std::string target, std::string temp, int fd);
  void abandon();

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  std::uint64_t bytes_ = 0;
};

}  // namespace corvane::schema::fs
