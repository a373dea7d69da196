#pragma once

// The loopback end of the authorization-code flow: a listener on 127.0.0.1 only, alive for one
// flow, that answers the browser's redirect and hands back the code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/engine/cancel.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::engine::oauth {

class RedirectListener {
 public:
  // Listens on 127.0.0.1:port, or on a port the system picks when port is 0.
  static schema::Result<RedirectListener> open(std::uint16_t port);
  RedirectListener(RedirectListener&& other) noexcept;
  RedirectListener& operator=(RedirectListener&&) = delete;
  ~RedirectListener();

  std::uint16_t port() const { return port_; }
  std::string redirect_uri() const;

  // Waits for the redirect to the callback path, answers it and returns its `code`. A redirect
  // carrying another state, an `error`, or no code is answered and refused with the reason; other
  // paths get a 404 and the wait goes on. Ends with an error at the deadline (seconds since the
  // epoch) or when cancelled.
  schema::Result<std::string> wait_for_code(const std::string& state, std::int64_t deadline,
                                            const CancelToken& cancel);

 private:
  RedirectListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The value of one parameter in a query text (percent-decoded, '+' as space); none if absent.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

}  // namespace corvane::engine::oauth
