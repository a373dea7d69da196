#pragma once

// `run --output-dir DIR`: each step's body saved as a file of its own in DIR.

#include <cstddef>
#include <string>
#include <string_view>

#include "corvane/schema/collection.hpp"
#include "corvane/schema/failure.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::cli {

// "RR-SS-name.ext": the run and the step (from 1, two digits at least), the request's name with
// anything but letters, digits, '.', '_' and '-' as '-' (never starting with '.' or '-', at most
// 80 bytes, "body" when nothing is left), and an extension from the Content-Type. The name never
// holds a '/', so the file stays in its folder.
std::string step_file_name(std::size_t run, std::size_t step, std::string_view request_name,
                           const schema::TextMap& headers);

// Writes the body to folder/name whole or not at all, never over an existing file: a name that is
// taken gets "-2", "-3", … before its extension. Returns the path written.
schema::Result<std::string, schema::Failure> save_step_body(const std::string& folder,
                                                            const std::string& name,
                                                            std::string_view body);

}  // namespace corvane::cli
