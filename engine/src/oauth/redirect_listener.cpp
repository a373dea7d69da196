/*
 * Receives the browser's redirect at the end of an OAuth sign-in. open() binds a loopback socket,
 * redirect_uri() gives the address to register with the sign-in, and wait_for_code() takes
 * connections one at a time until one asks for the callback path. That request settles the
 * outcome, good or bad, and the browser gets a short page in reply. Waiting goes through poll()
 * with a pipe beside the socket, so a cancel can interrupt it.
 */
#include "oauth/redirect_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "corvane/engine/oauth.hpp"

namespace corvane::engine::oauth {

using schema::err;

namespace {

constexpr std::string_view kCallbackPath = "/callback";
// A browser's request line and headers fit easily; anything longer is not a redirect.
constexpr std::size_t kMaxRequestBytes = 16 * 1024;
// A connection that says nothing this long is dropped so that the real redirect can come.
constexpr int kSilentConnectionMs = 5000;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form encoding: `a%41+b` becomes `aA b`. A `%` without two hex digits after it, as in `5%`
// or `%zz`, is kept as it stands.
std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Milliseconds left until the deadline, at most `cap`; 0 once it has passed.
int wait_ms(std::int64_t deadline, int cap) {
  const std::int64_t left = (deadline - now_seconds()) * 1000;
  if (left <= 0) return 0;
  // Compared before the cast, so a far deadline cannot overflow the int.
  return left < cap ? static_cast<int>(left) : cap;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed connection an error here; without it the SIGPIPE would by
    // default end the program. A page that cannot be delivered is given up quietly, as the outcome
    // does not depend on it.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Title and text go into the page unescaped, so callers must pass fixed text and nothing taken
// from the request.
void answer(int fd, int status, std::string_view title, std::string_view text) {
  std::string page = "<!doctype html><meta charset=utf-8><title>Corvane</title><h1>";
  page.append(title).append("</h1><p>").append(text).append("</p>");
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     (status == 200   ? " OK"
                      : status == 404 ? " Not Found"
                                      : " Bad Request") +
                     "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                     std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n";
  send_all(fd, head + page);
}

// Wakes a poll() when the flow is cancelled.
class Wakeup {
 public:
  Wakeup() {
    // Non-blocking, because wake() runs under the token's lock and must not hang there. If no pipe
    // can be made, both ends are -1 and a cancel is noticed when a poll times out. The byte is not
    // read back, so after a wake each later poll returns at once.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Wakeup() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  int read_end() const { return fds_[0]; }
  void wake() const {
    if (fds_[1] >= 0) [[maybe_unused]]
      auto n = ::write(fds_[1], "x", 1);
  }

 private:
  int fds_[2];
};

// Waits until fd is readable; false at the deadline, on cancel or after `cap` ms.
bool readable(int fd, const Wakeup& wakeup, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeup.read_end(), POLLIN, 0}};
  for (;;) {
    // Without a pipe just the first entry is polled; the second keeps its initial `revents` of 0
    // and passes the test below. An interrupted poll starts again with the full timeout.
    int n = ::poll(fds, wakeup.read_end() >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    // A cancel wins even when fd has data as well.
    return n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && fds[1].revents == 0;
  }
}

// The request target of the request on fd, or empty when it is not a GET that came in time.
std::string read_target(int fd, const Wakeup& wakeup) {
  std::string request;
  char buffer[2048];
  // Reads on until the blank line that ends the headers, or the size limit. The silence limit
  // counts anew for each piece received.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
    if (!readable(fd, wakeup, kSilentConnectionMs)) return {};
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  if (!request.starts_with("GET ")) return {};
  // For `GET /callback?code=x HTTP/1.1` this finds the space before `HTTP`, and the target is what
  // lies between.
  auto end = request.find(' ', 4);
  if (end == std::string::npos) return {};
  return request.substr(4, end - 4);
}

}  // namespace

// The first pair with that name wins. In `a=1&b` the name `b` gives an empty string and `c` gives
// nullopt, so callers can tell empty from absent.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (decode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

schema::Result<RedirectListener> RedirectListener::open(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err("cannot open a socket: " + std::string(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Loopback, so other machines cannot connect.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    // Kept before close(), which may change errno.
    std::string why = std::strerror(errno);
    ::close(fd);
    return err("cannot listen on 127.0.0.1:" + std::to_string(port) + " for the redirect: " + why);
  }
  // With port 0 the system has chosen one; it is read back here because the redirect URI must name
  // it.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return RedirectListener(fd, ntohs(addr.sin_port));
}

RedirectListener::RedirectListener(RedirectListener&& other) noexcept
    : fd_(other.fd_), port_(other.port_) {
  // The moved-from listener must not close the socket that now belongs to this one.
  other.fd_ = -1;
}

RedirectListener::~RedirectListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RedirectListener::redirect_uri() const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(kCallbackPath);
}

schema::Result<std::string> RedirectListener::wait_for_code(const std::string& state,
                                                            std::int64_t deadline,
                                                            const CancelToken& cancel) {
  Wakeup wakeup;
  // Declared after `wakeup`, so the watch is dropped first and no cancel can write to a pipe that
  // is already closed.
  auto watch = cancel.watch([&wakeup] { wakeup.wake(); });
  for (;;) {
    if (cancel.cancelled()) return err(std::string("the sign-in was cancelled"));
    // Waits in slices of a second at most, so that the cancel check above runs regularly even
    // without a pipe.
    const int timeout = wait_ms(deadline, 1000);
    if (timeout == 0) return err(std::string("no redirect came back from the browser in time"));
    if (!readable(fd_, wakeup, timeout)) continue;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string target = read_target(client, wakeup);
    auto question = target.find('?');
    // Browsers also ask for things like `/favicon.ico`. Such a request gets a 404 and the wait
    // goes on; a connection without a usable request is closed unanswered.
    if (target.substr(0, question) != kCallbackPath) {
      if (!target.empty()) answer(client, 404, "Not found", "This address only takes the sign-in.");
      ::close(client);
      continue;
    }
    std::string_view query = std::string_view(target).substr(
        question == std::string::npos ? target.size() : question + 1);
    schema::Result<std::string> outcome = err(std::string());
    // Checked before `error` and `code`, so neither is believed when it belongs to another
    // sign-in. A missing state counts as empty and does not match.
    if (query_param(query, "state").value_or("") != state) {
      outcome = err(std::string(
          "the redirect carried the wrong `state`, so it was refused (it may come from another "
          "sign-in or another site)"));
    } else if (auto error = query_param(query, "error")) {
      std::string why = "the authorization server refused the sign-in: " + *error;
      if (auto text = query_param(query, "error_description")) why += " (" + *text + ")";
      outcome = err(std::move(why));
    } else if (auto code = query_param(query, "code"); code && !code->empty()) {
      outcome = *code;
    } else {
      outcome = err(std::string("the redirect carried no `code`"));
    }
    if (outcome)
      answer(client, 200, "Signed in", "Corvane has the sign-in. You can close this page.");
    else
      answer(client, 400, "Sign-in refused", "Corvane refused this sign-in: see the program.");
    ::close(client);
    return outcome;
  }
}

}  // namespace corvane::engine::oauth
