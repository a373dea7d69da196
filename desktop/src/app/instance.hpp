#pragma once

// One running program per settings folder: what a start may be asked to do, and the name on the
// session bus under which the running program is found.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/schema/result.hpp"

namespace corvane::desktop::app {

// The bus name of the program that owns a settings folder. The usual folder
// ($HOME/.config/<identifier>) gives the identifier itself; any other folder gives the identifier
// followed by an element drawn from the folder's path, so that programs with settings folders of
// their own (tests, a second profile) never hand their starts to each other.
std::string instance_name(std::string_view identifier, const std::string& config_dir,
                          const std::string& usual_config_dir);

// What the command line asks of a start.
struct StartRequest {
  bool automation = false;
  bool version = false;
  std::optional<std::string> folder;  // absolute, with `corvane PATH`
};

// Reads the command line; unknown options are left alone. The error is for standard error: more
// than one PATH, or a PATH that is not a folder.
schema::Result<StartRequest> read_start_request(const std::vector<std::string>& args);

}  // namespace corvane::desktop::app
