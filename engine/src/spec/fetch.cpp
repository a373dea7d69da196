/*
 * Gets the text of a description from a file or over HTTP, with the same byte limit handed to both
 * readers. The location's prefix picks the source. An HTTP fetch can carry the caller's
 * validators, and a 304 that answers them comes back without text. An unsuccessful status is not
 * an error in fetch; with_answer_status can add it to an error that comes up later. text_hash
 * gives a short fingerprint of a text.
 */
#include <bit>
#include <cstring>

#include "corvane/engine/http_client.hpp"
#include "corvane/engine/spec.hpp"
#include "corvane/schema/files.hpp"

namespace corvane::engine {

namespace {

// rfind with position 0 compares only the start of the text, so it works as a starts-with test.
bool is_url(const std::string& location) {
  return location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0;
}

EngineError reading_failed(const std::string& location, const std::string& why,
                           schema::ErrorKind kind) {
  return EngineError::spec_resolution_failed("reading " + location + ": " + why).because(kind);
}

std::string too_long(std::uint64_t max_bytes) {
  return "the description exceeds " + std::to_string(max_bytes) + " bytes";
}

schema::Result<std::string, EngineError> read_file(const std::string& location,
                                                   std::uint64_t max_bytes) {
  auto text = schema::fs::read_text_file(location, max_bytes);
  if (text) return std::move(*text);
  const schema::Failure& f = text.error();
  // Only the size failure is reworded, to name the limit. The kind is passed on either way, so
  // callers can still tell failures apart.
  if (f.kind == schema::ErrorKind::TooLarge) {
    return schema::err(reading_failed(location, too_long(max_bytes), f.kind));
  }
  return schema::err(reading_failed(location, f.text, f.kind));
}

std::optional<std::string> header(const schema::TextMap& headers, const char* name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return {};
  }
}

}  // namespace

schema::Result<FetchedText, EngineError> fetch(const std::string& location,
                                               const FetchOptions& options) {
  FetchedText out;
  if (!is_url(location)) {
    auto text = read_file(location, options.max_bytes);
    if (!text) return schema::err(std::move(text.error()));
    out.text = std::move(text).value();
    return out;
  }
  // A client of its own for every fetch, with the engine's settings and no headers added but the
  // validators the caller holds.
  HttpClient client;
  client.set_max_body_bytes(options.max_bytes);
  client.set_cancel(options.cancel);
  client.set_network(options.network);
  schema::Request get;
  get.method = schema::HttpMethod::GET;
  get.url = location;
  if (options.etag) get.headers["If-None-Match"] = *options.etag;
  if (options.last_modified) get.headers["If-Modified-Since"] = *options.last_modified;
  auto response = client.send(get);
  if (!response) {
    // A cancellation is passed on unchanged, so the caller can tell it from a failed fetch. Other
    // errors get the location in front and keep their kind as the cause.
    if (response.error().kind == EngineError::Kind::Cancelled) return schema::err(response.error());
    return schema::err(EngineError::spec_resolution_failed("fetching " + location + ": " +
                                                           response.error().payload)
                           .because(response.error().error_kind()));
  }
  out.status = response->status;
  out.etag = header(response->headers, "etag");
  out.last_modified = header(response->headers, "last-modified");
  // A 304 counts only as the answer to a validator that was sent; without one it is read like any
  // other status.
  out.not_modified = out.status == 304 && (options.etag || options.last_modified);
  // Any other status is read as the description; the client already decoded the body to valid
  // UTF-8.
  if (!out.not_modified) out.text = std::move(response->body);
  return out;
}

// The status is dropped here, so the body of a 404 answer comes back as the text too.
schema::Result<std::string, EngineError> fetch(const std::string& location) {
  auto fetched = fetch(location, FetchOptions{});
  if (!fetched) return schema::err(std::move(fetched.error()));
  return std::move(fetched->text);
}

std::string text_hash(std::string_view text) {
  // Eight bytes a step through a multiply-rotate mix, then a full avalanche: fast on descriptions
  // of tens of megabytes, and the text's own server is the only one who could aim for a collision.
  constexpr std::uint64_t k1 = 0x87C37B91114253D5ULL, k2 = 0x4CF5AD432745937FULL;
  // The length goes into the start value because the tail is padded with zero bits: "a" alone and
  // "a" with a zero byte after it share the tail 0x61 and would otherwise hash alike.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (text.size() * k2);
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    // memcpy reads at any alignment, in the machine's own byte order, so the hash of a text of
    // eight bytes or more depends on that order.
    std::memcpy(&w, text.data() + i, 8);
    h = std::rotl(h ^ (w * k1), 31) * k2;
  }
  std::uint64_t tail = 0;
  // Packs the zero to seven bytes left over, the first one lowest. Of 11 bytes the loop above
  // takes 8, and this one shifts the other three by 0, 8 and 16.
  for (std::size_t k = 0; i + k < text.size(); ++k) {
    tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i + k])) << (8 * k);
  }
  h = std::rotl(h ^ (tail * k1), 31) * k2;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, lowest four bits first, so a small value keeps its leading zeros and the
  // text has 16 digits.
  for (int k = 15; k >= 0; --k, h >>= 4) out[static_cast<std::size_t>(k)] = kHex[h & 0xF];
  return out;
}

EngineError with_answer_status(EngineError error, std::uint16_t status) {
  // Zero and the 2xx range leave the error as it is. A 404 adds " (the server answered 404 Not
  // Found)"; a status without a phrase in the table, such as 418, adds just the number.
  if (status == 0 || (status >= 200 && status < 300)) return error;
  std::string_view reason = reason_phrase(status);
  error.payload += " (the server answered " + std::to_string(status) + (reason.empty() ? "" : " ") +
                   std::string(reason) + ")";
  // A mistyped address reads as one: the status is what went wrong, not the text.
  error.cause = schema::ErrorKind::HttpStatus;
  return error;
}

}  // namespace corvane::engine
