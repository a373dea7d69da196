#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::desktop::services {

// SHA-256 of the bytes; the checksum recorded for each applied migration.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace corvane::desktop::services
