/*
 * Runs the scripted HTTP server on a loopback port. The constructor listens and starts one accept
 * thread, which starts a worker for each connection; a worker cuts requests out of its buffer,
 * records them under mutex_, asks handler_ for the reply and writes it. The handler runs without
 * the lock and may be called from several workers at once. The byte that stop() writes to the wake
 * pipe is not read by anyone, so it stays there and ends the poll of every thread.
 */
#include "support/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace corvane::testing {

namespace {

std::string lower(std::string s) {
  // Changes ASCII letters only, independent of the locale: 'A' is 65 and 'a' is 97, hence the 32.
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
    // closed peer into an error return; without it SIGPIPE could end the test program.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string reason_for(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

std::vector<std::string> RecordedRequest::header_lines() const {
  std::vector<std::string> lines;
  // Starts at the first line break, which skips the request line. A head with only a request line
  // gives an empty list.
  std::size_t from = head.find("\r\n");
  while (from != std::string::npos) {
    from += 2;
    std::size_t end = head.find("\r\n", from);
    // The last header line has no line break after it, because the head is stored without its end;
    // it then takes the rest of the text.
    std::string line = head.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (!line.empty()) lines.push_back(line);
    from = end;
  }
  return lines;
}

Reply Reply::http(int status, std::vector<std::pair<std::string, std::string>> headers,
                  std::string body) {
  std::string raw = "HTTP/1.1 " + std::to_string(status) + " " + reason_for(status) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    // A transfer-encoding header also counts, since a message must not carry it together with a
    // content-length. A length given by the test is sent as it is, even when it differs from the
    // body size.
    has_length =
        has_length || lower(name) == "content-length" || lower(name) == "transfer-encoding";
    raw += name + ": " + value + "\r\n";
  }
  if (!has_length) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "\r\n" + body;
  return Reply{std::move(raw), false, false, {}};
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads which one it was.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 256) != 0) {
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Started last, because the thread uses the listening socket and the pipe at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  // The threads poll the pipe, so its ends may be closed only after stop() has joined them.
  stop();
  if (wake_pipe_[0] >= 0) ::close(wake_pipe_[0]);
  if (wake_pipe_[1] >= 0) ::close(wake_pipe_[1]);
}

void LoopbackServer::stop() {
  // Makes a second call do nothing, such as the destructor's after a test has stopped the server
  // itself.
  if (stopping_.exchange(true)) return;
  char byte = 1;
  [[maybe_unused]] auto n = ::write(wake_pipe_[1], &byte, 1);
  // Joined first: afterwards no new worker or descriptor can be added while the lines below go
  // through both lists.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // The pipe wakes workers that poll; shutdown also frees one that is blocked in send. The lock
    // ends before the joins because each worker needs it to take its descriptor off the list.
    for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) t.join();
  ::close(listen_fd_);
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool LoopbackServer::wait_for_client_closes(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return closed_.wait_for(lock, limit, [&] { return closed_by_client_ >= count; });
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) {
  // Looks every 5 ms, since closed_ is not notified when a request arrives. The last check after
  // the loop catches a request that came during the final sleep.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (requests().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return requests().size() >= count;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  // Returns a copy made under the lock, so the caller can read it while workers add more.
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before accept, so a stop wins over a connection that is waiting.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::size_t number = ++connections_;
    std::lock_guard lock(mutex_);
    // The descriptor is listed before its worker starts, so the worker's removal at its end finds
    // it.
    client_fds_.push_back(fd);
    workers_.emplace_back([this, fd, number] { serve(fd, number); });
  }
}

void LoopbackServer::serve(int fd, std::size_t connection) {
  std::string buffer;
  char chunk[16384];
  // Adds one chunk to the buffer. False means that the server stops, the client closed or an error
  // came up; the worker then ends.
  auto read_more = [&]() -> bool {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents != 0) return false;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  };
  // One round per request on a kept-alive connection. Bytes beyond the current request stay in the
  // buffer for the next round.
  for (;;) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more()) goto done;
    }
    {
      RecordedRequest request;
      request.connection = connection;
      request.head = buffer.substr(0, head_end);
      // Without a Content-Length header the body counts as empty.
      std::size_t body_length = 0;
      for (const auto& line : request.header_lines()) {
        auto colon = line.find(':');
        if (colon != std::string::npos && lower(line.substr(0, colon)) == "content-length") {
          body_length = std::stoul(line.substr(colon + 1));
        }
      }
      // The 4 is the blank line's "\r\n\r\n". With a head of 50 bytes and a body of 10, the
      // request takes 64 bytes, and the same sum is cut off the buffer below.
      while (buffer.size() < head_end + 4 + body_length) {
        if (!read_more()) goto done;
      }
      request.body = buffer.substr(head_end + 4, body_length);
      request.raw = buffer.substr(0, head_end + 4 + body_length);
      buffer.erase(0, head_end + 4 + body_length);
      auto first_space = request.head.find(' ');
      auto second_space = request.head.find(' ', first_space + 1);
      request.method = request.head.substr(0, first_space);
      if (first_space != std::string::npos) {
        request.target = request.head.substr(first_space + 1, second_space - first_space - 1);
      }
      {
        // Recorded before the handler runs, so a test can see a request that is never answered.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      Reply reply = handler_(request);
      if (reply.hang_after && !write_all(fd, reply.raw)) goto done;
      if (reply.hang || reply.hang_after) {
        // Waits for the server's stop or the client's close, which is counted.
        pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        for (;;) {
          if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            goto done;
          }
          // Checked before the read, so a stop by the server is not counted as a close by the
          // client.
          if (fds[0].revents != 0) goto done;
          // Data that arrives while hanging is read and dropped; only a close or an error ends the
          // wait and is counted.
          ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            std::lock_guard lock(mutex_);
            ++closed_by_client_;
            closed_.notify_all();
            goto done;
          }
        }
      }
      if (!write_all(fd, reply.raw) || reply.close_after) goto done;
      if (!reply.endless.empty()) {
        // Tests stopping_ on every round, because this loop does not poll the pipe. The connection
        // is closed afterwards and not used for another request.
        for (std::size_t sent = 0; sent < (std::size_t{256} << 20) && !stopping_;
             sent += reply.endless.size()) {
          if (!write_all(fd, reply.endless)) break;
        }
        goto done;
      }
    }
  }
done:
  ::shutdown(fd, SHUT_RDWR);
  // The descriptor leaves the list and is closed under one lock. Otherwise stop() could shut down
  // a number that the kernel had already given to another socket.
  std::lock_guard lock(mutex_);
  client_fds_.erase(std::remove(client_fds_.begin(), client_fds_.end(), fd), client_fds_.end());
  ::close(fd);
}

}  // namespace corvane::testing
