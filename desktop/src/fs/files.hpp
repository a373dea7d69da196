#pragma once

// File access shared by the commands: whole-file reads and writes that never leave a truncated
// document behind.

#include <string>
#include <string_view>

#include "corvane/schema/failure.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::desktop::fs {

// Reads the whole of a regular file as bytes (anything else, such as a folder, a FIFO or a
// device, is refused at once). The failure carries the system's description and errno.
schema::Result<std::string, schema::Failure> read_file(const std::string& path);

// Reads the whole file and checks that it is UTF-8 text (a failure of kind Parse otherwise).
schema::Result<std::string, schema::Failure> read_text_file(const std::string& path);

// Replaces the file's content through a temporary file in the same folder that is flushed and
// renamed over it. The file's mode (and, where allowed, owner) is kept; a path that is a symbolic
// link is written through to its target. The failure carries the system's description and errno.
schema::Result<schema::Unit, schema::Failure> write_file_atomic(const std::string& path,
                                                                std::string_view content);

}  // namespace corvane::desktop::fs
