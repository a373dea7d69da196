#pragma once

// The URL check in front of libcurl (visible to the URL fuzzer).

#include <string>
#include <string_view>

#include "corvane/schema/collection.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::engine::detail {

struct ParsedUrl {
  std::string url;     // what is handed to libcurl
  std::string scheme;  // "http" or "https"
};

// libcurl would guess a scheme for "host/path" and speaks many more protocols, so only an absolute
// http or https URL with a host gets through. The query pairs are appended here, before any
// fragment, and the fragment is dropped (it is never sent).
schema::Result<ParsedUrl> parse_url(std::string_view text, const schema::TextMap& query);

}  // namespace corvane::engine::detail
