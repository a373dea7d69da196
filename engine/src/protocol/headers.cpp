/*
 * Checks a request's headers and turns them into the lines libcurl is given. request_headers stops
 * at the first bad name or value, so a caller gets either the full list or an error.
 */
#include "protocol/headers.hpp"

namespace corvane::engine::detail {

using schema::err;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool token =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    // Tab is allowed, and so are bytes from 0x80 up.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// "X-Id" with "7" gives "x-id: 7"; with a blank value it gives "x-id;".
std::string header_line(std::string_view name, std::string_view value) {
  std::string line = lower(name);
  if (value.find_first_not_of(" \t") == std::string_view::npos) {
    line.push_back(';');
  } else {
    line.append(": ").append(value);
  }
  return line;
}

schema::Result<RequestHeaders> request_headers(const schema::Request& request) {
  RequestHeaders out;
  bool has_content_type = false;
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name)) return err("invalid header name: " + name);
    if (!is_valid_header_value(value)) return err("invalid value for header " + name);
    std::string lowered = lower(name);
    has_content_type = has_content_type || lowered == "content-type";
    has_expect = has_expect || lowered == "expect";
    out.lines.push_back(header_line(lowered, value));
  }
  if (request.body) {
    if (!is_valid_header_value(request.body->contentType))
      return err(std::string("invalid value for header content-type"));
    out.lines.push_back(header_line("content-type", request.body->contentType));
  }
  // Nothing after the colon tells libcurl to leave out its own Expect header. The line bypasses
  // header_line, which would write "expect;" and send an empty header instead.
  if (!has_expect) out.lines.emplace_back("Expect:");

  using schema::HttpMethod;
  const HttpMethod method = request.method;
  out.empty_payload = !request.body && (method == HttpMethod::POST || method == HttpMethod::PUT ||
                                        method == HttpMethod::PATCH);
  // libcurl adds a form content type to a POST with its own payload; this line removes it when
  // there is no body to describe.
  if (out.empty_payload && !has_content_type) out.lines.emplace_back("Content-Type:");
  return out;
}

}  // namespace corvane::engine::detail
