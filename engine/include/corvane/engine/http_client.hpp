#pragma once

// The HTTP client of the engine: HTTP/1.1 over libcurl with the program's fixed client settings
// (built-in root certificates, at most 10 redirects, no timeouts, proxies from the environment).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/engine/auth.hpp"
#include "corvane/engine/cancel.hpp"
#include "corvane/engine/error.hpp"
#include "corvane/engine/network.hpp"
#include "corvane/schema/collection.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::engine {

// The largest response body a send takes unless told otherwise: 1 GiB.
inline constexpr std::uint64_t kDefaultMaxBodyBytes = std::uint64_t{1} << 30;

struct EngineResponse {
  std::uint16_t status = 0;
  schema::TextMap headers;  // lower-case names, the last value of a repeated name
  std::string body;         // valid UTF-8 (invalid sequences replaced by U+FFFD)
  std::uint64_t duration_ms = 0;
  std::string http_version = "1.1";  // of the final response: "1.0", "1.1", "2"
  bool operator==(const EngineResponse&) const = default;
};

using SendResult = schema::Result<EngineResponse, EngineError>;

// Where a response goes as it arrives, instead of whole into EngineResponse::body: a stream that
// may never end, or a body too large for memory.
struct BodySink {
  // The final head (status, headers, HTTP version, time so far; no body), once: when a 2xx head is
  // in, else before the first body byte or at the end. False stops the transfer.
  std::function<bool(const EngineResponse& head)> on_head;
  // Body bytes as they come, raw. False stops the transfer.
  std::function<bool(std::string_view bytes)> on_body;
};

// How far a send has come: request body bytes sent and response body bytes received (as they came
// over the wire), with their totals when known, and the time since the send started.
struct TransferProgress {
  std::uint64_t sent = 0;
  std::optional<std::uint64_t> send_total;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> receive_total;  // from Content-Length
  std::uint64_t elapsed_ms = 0;
  bool operator==(const TransferProgress&) const = default;
};

// Told of a send's progress, on the sending thread, while the send goes on.
struct ProgressWatch {
  std::function<void(const TransferProgress&)> on_progress;
  // At most one report per interval; the totals or counts may change between two reports.
  std::chrono::milliseconds every{100};
};

// The body's length as the head's Content-Length gives it, when it does.
std::optional<std::uint64_t> content_length(const EngineResponse& head);

// One client with the program's client settings; keeps its connections for reuse between sends.
// Sends from several threads at once are allowed (the connection pool is locked inside).
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Sends a request whose placeholders are already filled. Any status code is a response; only
  // transport failures (bad URL or header, connection, TLS, redirect limit) are errors.
  SendResult send(const schema::Request& resolved);
  // The same, signed in by the transport as the provider asked (digest, AWS SigV4).
  SendResult send(const schema::Request& resolved, const TransportAuth& auth);

  // A body longer than this (counted as received) fails the send with "response body exceeds N
  // bytes" as soon as it gets there, so an endless body cannot take all memory.
  void set_max_body_bytes(std::uint64_t bytes);
  // Later sends hand their response to the sink as it arrives, with no bound on the body's size; a
  // send the sink stopped fails as cancelled. An empty sink keeps bodies in the response again.
  void set_body_sink(BodySink sink);
  // Later sends report their progress to the watch (none when it is empty).
  void set_progress(ProgressWatch watch);
  // Takes the sink and the watch off until they are set again: a send of the program's own (a
  // token request in the middle of a user's send) must not reach what watches the user's.
  BodySink take_body_sink();
  ProgressWatch take_progress();

  // Turns on the client's cookie store (off unless asked for), starting with the cookies of a
  // Netscape cookie file text: cookies that responses set are sent on its later requests as a
  // browser would. May be called again to add cookies.
  schema::Result<schema::Unit, EngineError> use_cookies(std::string_view netscape_text = {});
  // The store as a Netscape cookie file text; empty when the store is off.
  std::string cookies() const;

  // Cancelling the token ends the send in flight at once, closing its connection, and fails every
  // later send before it connects; the error is EngineError::cancelled().
  void set_cancel(CancelToken cancel);

  // Trust, client certificates, proxy, HTTP version and time limits for every later send; a
  // default NetworkSettings leaves the client's fixed settings as they are.
  void set_network(NetworkSettings settings);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The libcurl this process runs with, e.g. "libcurl 7.88.1 (OpenSSL/3.0.11)", or why it
// cannot be loaded.
std::string curl_version_text();

}  // namespace corvane::engine
