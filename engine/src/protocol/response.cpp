/*
 * Turns header lines and body chunks into a status, a header map and either a stored body or calls
 * to on_body. The empty line after a head decides, by status, whether to end, call on_head or read
 * on. Each false return first leaves its reason in ended_at_head, stopped or body_too_long.
 */
#include "protocol/response.hpp"

#include <cstdlib>

#include "protocol/headers.hpp"

namespace corvane::engine::detail {

bool ResponseReader::header_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    headers.clear();
    in_head_ = true;
    std::size_t space = line.find(' ');
    // "HTTP/1.1 200 OK" gives 200, the three characters after the first space.
    status = space == std::string_view::npos
                 ? 0
                 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return true;
  }
  if (line.empty()) {
    in_head_ = false;
    if (end_at_head && status >= 200) {
      ended_at_head = true;
      return false;
    }
    // A 2xx head is the last (a redirect or a sign-in answers otherwise): a stream shows it at
    // once.
    if (on_head && status >= 200 && status < 300) return tell_head();
    return true;
  }
  if (!in_head_) return true;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return true;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return true;
  }
  headers.insert_or_assign(lower(line.substr(0, colon)), std::string(value));
  return true;
}

bool ResponseReader::tell_head() {
  if (head_told || !on_head) return true;
  head_told = true;
  if (on_head()) return true;
  stopped = true;
  return false;
}

bool ResponseReader::body_bytes(std::string_view bytes) {
  if (on_body) {
    // header_line does not announce a head outside 2xx, so its first body bytes do it here.
    if (!tell_head()) return false;
    body_received += bytes.size();
    if (on_body(bytes)) return true;
    stopped = true;
    return false;
  }
  // The subtraction cannot wrap while body stays within max_body: with 10 allowed and 8 held, 3
  // more bytes are refused whole.
  if (bytes.size() > max_body - body.size()) {
    body_too_long = true;
    return false;
  }
  body.append(bytes);
  return true;
}

}  // namespace corvane::engine::detail
