/*
 * Gives failures a common vocabulary: errno numbers are folded into a smaller set of error kinds,
 * each kind has a fixed word, and an errno can also be turned into a readable message.
 */
#include "corvane/schema/failure.hpp"

#include <locale.h>

#include <cerrno>
#include <cstring>

namespace corvane::schema {

std::string_view to_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound:
      return "not_found";
    case ErrorKind::NotDirectory:
      return "not_directory";
    case ErrorKind::Permission:
      return "permission";
    case ErrorKind::Exists:
      return "exists";
    case ErrorKind::NotRegularFile:
      return "not_regular_file";
    case ErrorKind::TooLarge:
      return "too_large";
    case ErrorKind::Parse:
      return "parse";
    case ErrorKind::HttpStatus:
      return "http_status";
    case ErrorKind::Network:
      return "network";
    case ErrorKind::Cancelled:
      return "cancelled";
    case ErrorKind::Timeout:
      return "timeout";
    case ErrorKind::InvalidArgs:
      return "invalid_args";
    case ErrorKind::InvalidRequest:
      return "invalid_request";
    case ErrorKind::UnknownCommand:
      return "unknown_command";
    case ErrorKind::Io:
      return "io";
    case ErrorKind::Other:
      return "other";
  }
  return "other";
}

ErrorKind kind_from_errno(int errnum) {
  switch (errnum) {
    case ENOENT:
      return ErrorKind::NotFound;
    case ENOTDIR:
      return ErrorKind::NotDirectory;
    case EACCES:
    case EPERM:
    // A read-only file system counts as a refused permission, like EACCES.
    case EROFS:
      return ErrorKind::Permission;
    case EEXIST:
    // A directory that still has entries is reported as something already existing.
    case ENOTEMPTY:
      return ErrorKind::Exists;
    case EISDIR:
    case ESPIPE:
    case ENXIO:
      return ErrorKind::NotRegularFile;
    case EFBIG:
    case ENAMETOOLONG:
      return ErrorKind::TooLarge;
    case EILSEQ:
      return ErrorKind::Parse;
    // Numbers without a case of their own, such as ENOSPC, become Io.
    default:
      return ErrorKind::Io;
  }
}

// The locale object is created once, on the first call, and kept for the life of the process.
std::string system_message(int errnum) {
  // The window program adopts the user's locale; messages of the core stay in the "C" locale's
  // words whatever it is.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // Without the locale the message is just the number, such as "error 2".
  if (c_locale == static_cast<locale_t>(0)) return "error " + std::to_string(errnum);
  // The C string is copied into the result at once, before a later call can overwrite its buffer.
  return strerror_l(errnum, c_locale);
}

}  // namespace corvane::schema
