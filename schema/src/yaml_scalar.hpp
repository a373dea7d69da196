#pragma once

// How YAML's core schema resolves a plain scalar. The reader keeps plain scalars as text; this
// decides what a plain value means where the type matters (nulls, integers) and what the writer
// must quote so that other readers see text.

#include <cstdint>
#include <optional>
#include <string_view>

#include "json_read.hpp"

namespace corvane::schema::detail {

enum class CoreType { Null, Bool, Int, Float, Str };

CoreType core_type(std::string_view plain);

// The value of a core-schema integer (decimal with sign, 0o octal, 0x hex); nullopt when the
// text is not one or the value does not fit 64 bits (sign kept apart).
struct CoreInt {
  bool negative = false;
  std::uint64_t magnitude = 0;
};
std::optional<CoreInt> core_int(std::string_view plain);

// The number a plain scalar of type Int or Float stands for, typed as the JSON readers type
// numbers (64-bit integers when they fit, else doubles); false for a 0o or 0x integer too large
// for 64 bits, which stays text.
bool core_number(std::string_view plain, CoreType type, json_read::Number& out);

}  // namespace corvane::schema::detail
