#pragma once

// The URL a request goes to: checked and encoded here, before libcurl sees it (also used by the
// URL fuzzer).

#include <string>
#include <string_view>

#include "corvane/schema/collection.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::engine::detail {

struct ParsedUrl {
  std::string url;     // what is handed to libcurl
  std::string scheme;  // "http" or "https"
};

// application/x-www-form-urlencoded, byte by byte: letters, digits and *-._ stay, space is "+".
void append_form_encoded(std::string& out, std::string_view text);

// Bytes that may not appear raw in a request target are percent-encoded, as browsers do; a path
// also encodes ` { and }.
void append_target_part(std::string& out, std::string_view part, bool is_query);

// libcurl would guess a scheme for "host/path" and speaks many more protocols, so only an absolute
// http or https URL with a host gets through. The query pairs are appended, before any fragment,
// and the fragment is dropped (it is never sent). Pure: libcurl has not seen the result yet.
schema::Result<ParsedUrl> build_url(std::string_view text, const schema::TextMap& query);

// build_url, then libcurl's own strict parser has the final word and normalises the text. Needs
// libcurl loaded (curl::load).
schema::Result<ParsedUrl> parse_url(std::string_view text, const schema::TextMap& query);

}  // namespace corvane::engine::detail
