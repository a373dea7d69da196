#pragma once

// The cookie store of a client: libcurl's own cookie engine, kept in the client's share handle so
// that every transfer of the client reads and feeds the same jar.

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace corvane::engine::detail {

// Makes a transfer read and store cookies (in the share handle it is attached to).
CURLcode enable_cookies(CURL* curl);

// Adds the cookies of a Netscape cookie file text to the share's jar; lines libcurl does not
// take are skipped.
CURLcode load_cookies(CURLSH* share, std::string_view netscape_text);

// The share's jar as a Netscape cookie file text (expired cookies are left out).
std::string cookie_file_text(CURLSH* share);

}  // namespace corvane::engine::detail
