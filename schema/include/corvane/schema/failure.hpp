#pragma once

// A failure as the user reads it, with a stable kind beside the text. Callers decide on the kind,
// never on the wording: system messages depend on the release, and texts are for people.

#include <string>
#include <string_view>
#include <utility>

namespace corvane::schema {

enum class ErrorKind {
  NotFound,        // a file, folder or named item that is not there
  NotDirectory,    // a file where a folder was expected (a folder to list, or on the way to a path)
  Permission,      // the system refused access, or the call is not allowed
  Exists,          // something already stands where a new thing was to be made
  NotRegularFile,  // a folder, device or pipe where a file was expected
  TooLarge,        // over a size limit of the program or of the system
  Parse,           // text that is not valid UTF-8 or not a valid document
  HttpStatus,      // a server answered with an error status where a document was expected
  Network,         // the transfer failed: name lookup, connection, TLS, redirects
  Cancelled,       // the call was cancelled before it finished
  Timeout,         // a time limit of the transfer ran out
  InvalidArgs,     // the call's arguments could not be decoded
  InvalidRequest,  // decoded values that do not make a request: method, URL, header
  UnknownCommand,  // no command or service of that name
  Io,              // any other failure of the system
  Other,
};

// "not_found", "permission", ...: the names that cross the bridge.
std::string_view to_text(ErrorKind kind);

// The kind of a failed system call's errno.
ErrorKind kind_from_errno(int errnum);

// The system's description of an errno value, the same in every locale ("No such file or
// directory").
std::string system_message(int errnum);

struct Failure {
  ErrorKind kind = ErrorKind::Other;
  std::string text;
  int errnum = 0;  // the failing system call's errno; 0 when the failure is not the system's

  static Failure of(ErrorKind kind, std::string text) { return {kind, std::move(text), 0}; }
  static Failure from_errno(int errnum) {
    return {kind_from_errno(errnum), system_message(errnum), errnum};
  }

  // The same failure with context in front of its text, e.g. "cannot read " + path + ": ".
  Failure prefixed(std::string_view prefix) && {
    text.insert(0, prefix);
    return std::move(*this);
  }
};

}  // namespace corvane::schema
