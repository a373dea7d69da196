#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "corvane/engine/spec.hpp"

namespace corvane::engine {

namespace {

bool is_url(const std::string& location) {
  return location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0;
}

EngineError reading_failed(const std::string& location, const std::string& why) {
  return EngineError::spec_resolution_failed("reading " + location + ": " + why);
}

schema::Result<std::string, EngineError> read_file(const std::string& location) {
  int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return schema::err(reading_failed(location, std::strerror(errno)));
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return schema::err(reading_failed(location, std::strerror(e)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!schema::is_valid_utf8(text)) return schema::err(reading_failed(location, "stream did not contain valid UTF-8"));
  return text;
}

}  // namespace

schema::Result<std::string, EngineError> fetch(const std::string& location) {
  if (is_url(location)) {
    return schema::err(EngineError::spec_resolution_failed("fetching " + location + ": not available yet"));
  }
  return read_file(location);
}

}  // namespace corvane::engine
