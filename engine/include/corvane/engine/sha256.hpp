#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::engine {

// SHA-256 of the bytes: the checksum of each applied migration, and the PKCE code challenge.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace corvane::engine
