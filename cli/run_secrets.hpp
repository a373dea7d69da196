#pragma once

// The secrets of the environment a run uses, taken from the secrets handed to the process
// (CORVANE_SECRET_<NAME> variables and --secret NAME=VALUE flags).

#include <string>
#include <string_view>
#include <vector>

#include "corvane/schema/collection.hpp"

namespace corvane::cli {

// The value of each name, from the process's secret store. A name without a value is an error
// naming it and how to give it; so is the store's own failure.
schema::Result<schema::TextMap> run_secrets(std::string_view environment,
                                            const std::vector<std::string>& names);

}  // namespace corvane::cli
