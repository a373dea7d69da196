#pragma once

// The header lines a request goes out with, checked before anything is sent.

#include <string>
#include <string_view>
#include <vector>

#include "corvane/schema/collection.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::engine::detail {

std::string lower(std::string_view s);

// An HTTP token: letters, digits and !#$%&'*+-.^_`|~, at least one.
bool is_valid_header_name(std::string_view name);
// Control characters (CR, LF and NUL among them) could end the line and start another one.
bool is_valid_header_value(std::string_view value);

// One line in libcurl's form. libcurl drops a "name:" line whose value is empty or blank, so such a
// value is written "name;", which goes out as an empty value.
std::string header_line(std::string_view name, std::string_view value);

struct RequestHeaders {
  std::vector<std::string> lines;  // in libcurl's form, in sending order
  // POST, PUT and PATCH without a body still announce an empty one.
  bool empty_payload = false;
};

// The request's own headers (lower-case names, in name order), then the body's content-type;
// libcurl's own Expect line is suppressed unless the request has one, and its "Accept: */*" stays
// only when the request has no accept line. The error names the offending header.
schema::Result<RequestHeaders> request_headers(const schema::Request& request);

}  // namespace corvane::engine::detail
