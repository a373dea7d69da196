#pragma once

// Byte encodings the sign-in code shares.

#include <string>
#include <string_view>

namespace corvane::engine {

// RFC 4648 base64; url_safe uses '-' and '_' and leaves the padding out.
std::string base64(std::string_view bytes, bool url_safe = false);

// application/x-www-form-urlencoded: everything but unreserved characters percent-encoded.
std::string form_encode(std::string_view text);

}  // namespace corvane::engine
