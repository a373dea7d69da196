#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: it records the exact bytes of every request and
// answers with scripted replies (or never answers). Connections are kept alive and counted.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::testing {

inline std::string lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

struct RecordedRequest {
  std::string raw;   // head and body, exactly as received
  std::string head;  // request line and header lines, without the blank line
  std::string body;
  std::string method;
  std::string target;          // as written in the request line
  std::size_t connection = 0;  // 1 for the first accepted connection, and so on

  // Header lines after the request line, in order, as written.
  std::vector<std::string> header_lines() const;
};

struct Reply {
  std::string raw;
  bool hang = false;         // never answer (the connection stays open until the server stops)
  bool close_after = false;  // close the connection after the reply
  // Written again and again after `raw` until the client goes away (or 256 MiB have gone out).
  std::string endless{};
  // Hangs after writing `raw` (a stream that stalls) until the client goes away, which is counted.
  bool hang_after = false;

  static Reply hang_forever() { return Reply{{}, true, false, {}}; }
  // A response with the given header lines; content-length is added unless one is given.
  static Reply http(int status, std::vector<std::pair<std::string, std::string>> headers = {},
                    std::string body = {});
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" + path
  std::string url(std::string_view path = "/") const;

  std::vector<RecordedRequest> requests() const;
  std::size_t connection_count() const { return connections_.load(); }
  // Waits until the clients closed this many connections on which the server hung (true), or
  // until the limit (false).
  bool wait_for_client_closes(std::size_t count, std::chrono::milliseconds limit);
  // Waits until this many requests have arrived (true), or until the limit (false).
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit);

  void stop();

 private:
  void accept_loop();
  void serve(int fd, std::size_t connection);

  Handler handler_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::size_t closed_by_client_ = 0;
  std::condition_variable closed_;
  std::vector<int> client_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace corvane::testing
