#pragma once

// Sign-in schemes that libcurl computes while it sends.

#include <curl/curl.h>

#include <string_view>

#include "corvane/engine/auth.hpp"

namespace corvane::engine::detail {

// Sets the handle up for the scheme; nothing for TransportAuth::Scheme::none. The auth must
// outlive the transfer.
CURLcode apply_transport_auth(CURL* curl, const TransportAuth& auth);

// A "Name:" line, which tells libcurl not to send a header of its own. libcurl's SigV4 signer
// signs such a line as an empty header that never goes out, so a signed request leaves them out.
bool removes_header(std::string_view line);

}  // namespace corvane::engine::detail
