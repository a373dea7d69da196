#include "corvane/schema/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <random>
#include <utility>

#include "corvane/schema/json.hpp"
#include "corvane/schema/memory.hpp"

namespace corvane::schema::fs {

using schema::err;
using schema::Failure;
using schema::Result;
using schema::Unit;

namespace {

constexpr std::size_t kReadPadding = 64;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

std::string dir_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows a chain of symbolic links to the path that is finally written; a dangling link yields
// the path it points to, so the write creates its target.
Result<std::string, Failure> final_target(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return err(Failure::from_errno(errno));
    target.resize(static_cast<std::size_t>(n));
    if (!target.empty() && target[0] != '/') target = dir_of(current) + "/" + target;
    current = target;
  }
  return err(Failure::from_errno(ELOOP));
}

mode_t current_umask() {
  // umask() cannot be read without being set, which would race with other threads.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

std::string temp_name(const std::string& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return dir + "." + base + "." + suffix + ".tmp";
}

}  // namespace

Result<std::string, Failure> read_file(const std::string& path, std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer for ever; a device such as /dev/zero
  // never ends. Only regular files are read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return err(Failure::from_errno(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return err(Failure::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return err(Failure::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode))
    return err(Failure::of(schema::ErrorKind::NotRegularFile, "not a regular file"));
  auto too_long = [max_bytes] {
    return err(Failure::of(schema::ErrorKind::TooLarge,
                           "the file exceeds " + std::to_string(max_bytes) + " bytes"));
  };
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_long();
  // Read straight into the text, with room behind it for the JSON reader's padding.
  std::size_t expected =
      st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{1} << 16;
  std::string out;
  out.reserve(expected + kReadPadding);
  prefer_huge_pages(out.data(), out.capacity());
  out.resize(expected);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);  // the file grew while it was read
    ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(Failure::from_errno(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used > max_bytes) return too_long();
  }
  out.resize(used);
  return out;
}

Result<std::string, Failure> read_text_file(const std::string& path, std::size_t max_bytes) {
  auto bytes = read_file(path, max_bytes);
  if (!bytes) return bytes;
  if (!schema::is_valid_utf8(*bytes)) {
    return err(Failure::of(schema::ErrorKind::Parse, "stream did not contain valid UTF-8"));
  }
  return bytes;
}

namespace {

// Opens a new temporary file beside target with the given mode (and, where allowed, owner);
// returns its descriptor and fills in its name.
Result<int, Failure> open_temp(const std::string& target, mode_t mode, const struct stat* owner,
                               std::string& temp) {
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = temp_name(target);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST) return err(Failure::from_errno(errno));
  }
  if (raw < 0) return err(Failure::from_errno(EEXIST));
  if (::fchmod(raw, mode) != 0) {
    int e = errno;
    ::close(raw);
    ::unlink(temp.c_str());
    return err(Failure::from_errno(e));
  }
  if (owner != nullptr && (owner->st_uid != ::geteuid() || owner->st_gid != ::getegid())) {
    // Best effort: only a privileged user may hand the file back to its owner.
    (void)!::fchown(raw, owner->st_uid, owner->st_gid);
  }
  return raw;
}

// 0, or the errno of the failed write.
int write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes the content into a new temporary file beside target, flushed to disk; returns its name.
Result<std::string, Failure> write_temp(const std::string& target, std::string_view content,
                                        mode_t mode, const struct stat* owner) {
  std::string temp;
  auto raw = open_temp(target, mode, owner, temp);
  if (!raw) return err(std::move(raw.error()));
  Fd fd(*raw);
  auto fail = [&](int e) -> Result<std::string, Failure> {
    ::unlink(temp.c_str());
    return err(Failure::from_errno(e));
  };
  if (int e = write_all(fd.get(), content); e != 0) return fail(e);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  return temp;
}

void sync_dir(const std::string& target) {
  // Makes the new name durable; failure here cannot undo a completed write.
  Fd dir(::open(dir_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

namespace {

// Where a replacing write goes, and the mode and owner it keeps.
struct Replaced {
  std::string target;
  bool exists = false;
  struct stat existing {};
  mode_t mode = 0;
};

Result<Replaced, Failure> replaced(const std::string& path) {
  auto target = final_target(path);
  if (!target) return err(std::move(target.error()));
  Replaced r;
  r.target = std::move(*target);
  r.exists = ::stat(r.target.c_str(), &r.existing) == 0;
  if (r.exists && S_ISDIR(r.existing.st_mode)) return err(Failure::from_errno(EISDIR));
  r.mode = r.exists ? (r.existing.st_mode & 07777) : (0666 & ~current_umask());
  return r;
}

Result<Unit, Failure> rename_over(const std::string& temp, const std::string& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return err(Failure::from_errno(e));
  }
  sync_dir(target);
  return Unit{};
}

}  // namespace

Result<Unit, Failure> write_file_atomic(const std::string& path, std::string_view content) {
  auto r = replaced(path);
  if (!r) return err(std::move(r.error()));
  auto temp = write_temp(r->target, content, r->mode, r->exists ? &r->existing : nullptr);
  if (!temp) return err(std::move(temp.error()));
  return rename_over(*temp, r->target);
}

Result<FileWriter, Failure> FileWriter::begin(const std::string& path) {
  auto r = replaced(path);
  if (!r) return err(std::move(r.error()));
  std::string temp;
  auto fd = open_temp(r->target, r->mode, r->exists ? &r->existing : nullptr, temp);
  if (!fd) return err(std::move(fd.error()));
  return FileWriter(std::move(r->target), std::move(temp), *fd);
}

FileWriter::FileWriter(std::string target, std::string temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      bytes_(other.bytes_) {
  other.temp_.clear();
}

FileWriter::~FileWriter() { abandon(); }

void FileWriter::abandon() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlink(std::exchange(temp_, std::string()).c_str());
}

Result<Unit, Failure> FileWriter::write(std::string_view bytes) {
  if (fd_ < 0) return err(Failure::from_errno(EBADF));
  if (int e = write_all(fd_, bytes); e != 0) {
    abandon();
    return err(Failure::from_errno(e));
  }
  bytes_ += bytes.size();
  return Unit{};
}

Result<Unit, Failure> FileWriter::commit() {
  if (fd_ < 0) return err(Failure::from_errno(EBADF));
  int e = ::fsync(fd_) != 0 ? errno : 0;
  if (::close(std::exchange(fd_, -1)) != 0 && e == 0) e = errno;
  if (e != 0) {
    abandon();
    return err(Failure::from_errno(e));
  }
  return rename_over(std::exchange(temp_, std::string()), target_);
}

Result<bool, Failure> create_file_new(const std::string& path, std::string_view content) {
  auto temp = write_temp(path, content, 0666 & ~current_umask(), nullptr);
  if (!temp) return err(std::move(temp.error()));
  // link() refuses an existing name, where rename() would replace it.
  int rc = ::link(temp->c_str(), path.c_str());
  int e = errno;
  ::unlink(temp->c_str());
  if (rc != 0 && e == EEXIST) return false;
  if (rc != 0) return err(Failure::from_errno(e));
  sync_dir(path);
  return true;
}

}  // namespace corvane::schema::fs
