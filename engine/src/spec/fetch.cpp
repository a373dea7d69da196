#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "corvane/engine/http_client.hpp"
#include "corvane/engine/spec.hpp"
#include "corvane/schema/memory.hpp"

namespace corvane::engine {

namespace {

constexpr std::size_t kReadPadding = 64;

bool is_url(const std::string& location) {
  return location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0;
}

EngineError reading_failed(const std::string& location, const std::string& why,
                           schema::ErrorKind kind) {
  return EngineError::spec_resolution_failed("reading " + location + ": " + why).because(kind);
}

EngineError reading_failed(const std::string& location, int errnum) {
  return reading_failed(location, schema::system_message(errnum), schema::kind_from_errno(errnum));
}

schema::Result<std::string, EngineError> read_file(const std::string& location) {
  int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return schema::err(reading_failed(location, errno));
  struct stat st {};
  std::string text;
  // Read straight into the text, with room behind it for the JSON reader's padding.
  std::size_t expected = 1 << 16;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expected = static_cast<std::size_t>(st.st_size) + 1;
  }
  text.reserve(expected + kReadPadding);
  schema::prefer_huge_pages(text.data(), text.capacity());
  text.resize(expected);
  std::size_t used = 0;
  while (true) {
    if (used == text.size()) text.resize(text.size() * 2);  // not a regular file, or it grew
    ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return schema::err(reading_failed(location, e));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  ::close(fd);
  if (!schema::is_valid_utf8(text))
    return schema::err(
        reading_failed(location, "stream did not contain valid UTF-8", schema::ErrorKind::Parse));
  return text;
}

}  // namespace

schema::Result<std::string, EngineError> fetch(const std::string& location) {
  if (is_url(location)) {
    // A client of its own for every fetch, with the engine's settings and no headers added.
    HttpClient client;
    schema::Request get;
    get.method = schema::HttpMethod::GET;
    get.url = location;
    auto response = client.send(get);
    if (!response)
      return schema::err(EngineError::spec_resolution_failed("fetching " + location + ": " +
                                                             response.error().payload)
                             .because(response.error().error_kind()));
    // Any status is read as the description; the client already decoded the body to valid UTF-8.
    return std::move(response->body);
  }
  return read_file(location);
}

}  // namespace corvane::engine
