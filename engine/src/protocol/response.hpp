#pragma once

// Reads a response as libcurl hands it over: header lines of every hop, then body bytes.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "corvane/schema/collection.hpp"

namespace corvane::engine::detail {

struct ResponseReader {
  schema::TextMap headers;  // the last head's lines: lower-case names, the last value wins
  long status = 0;
  std::string body;
  std::uint64_t max_body = 0;
  bool body_too_long = false;
  // A HEAD request that carries a body is sent by libcurl as a request with a body, so it would
  // wait for response body bytes that never come: the exchange then ends with the final head.
  bool end_at_head = false;
  bool ended_at_head = false;
  // With these set the body goes to on_body rather than into body, and on_head is told of the final
  // head first (see BodySink); stopped says that one of them ended the transfer.
  std::function<bool()> on_head;
  std::function<bool(std::string_view)> on_body;
  bool head_told = false;
  bool stopped = false;
  std::uint64_t body_received = 0;
  // Tells on_head of the head, once; false when it stops the transfer.
  bool tell_head();

  // Each returns false to end the transfer.
  // A status line starts a new head (a redirect hop, or a 1xx), so only the last head's lines are
  // kept. Lines after the head (trailers) and values holding bytes other than tab and visible
  // ASCII are skipped.
  bool header_line(std::string_view line);
  bool body_bytes(std::string_view bytes);

 private:
  bool in_head_ = false;
};

}  // namespace corvane::engine::detail
