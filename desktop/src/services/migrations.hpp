#pragma once

// Schema changes of the local databases, applied in version order when the page first loads a
// database; each is recorded with a checksum of its exact text and never run twice.

#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::desktop::services {

struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
};

// The address under which the interface opens its database.
inline constexpr std::string_view kCorvaneDb = "sqlite:corvane.db";

// Run history with its full-text index, the API-description cache, the index kept in step, the runs
// by time.
std::span<const Migration> corvane_db_migrations();

}  // namespace corvane::desktop::services
