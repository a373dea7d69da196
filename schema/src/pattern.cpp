// Patterns of `matches` assertions are RE2 expressions: matching time is linear in the input, so
// no pattern from a shared collection can stall a run.

#include <re2/re2.h>

#include "corvane/schema/collection.hpp"

namespace corvane::schema {

std::optional<std::string> pattern_error(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (re.ok()) return std::nullopt;
  return re.error();
}

}  // namespace corvane::schema
