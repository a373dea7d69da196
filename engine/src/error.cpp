/*
 * Turns an EngineError into a message for the user and into the schema's coarser error kind.
 */
#include "corvane/engine/error.hpp"

namespace corvane::engine {

std::string EngineError::text() const {
  // There is no default case, so a compiler can warn about a kind left out; the return below the
  // switch covers values outside the enum.
  switch (kind) {
    case Kind::RequestFailed:
      return "HTTP request failed: " + payload;
    case Kind::NotImplemented:
      return "not implemented: " + payload;
    case Kind::UnknownRequest:
      return "pipeline references unknown request: " + payload;
    case Kind::ExtractionFailed:
      return "extraction failed: " + payload;
    case Kind::SpecResolutionFailed:
      return "spec resolution failed: " + payload;
    case Kind::Cancelled:
      return "request cancelled";
    case Kind::AuthFailed:
      return "auth failed: " + payload;
  }
  return payload;
}

schema::ErrorKind EngineError::error_kind() const {
  using schema::ErrorKind;
  // A cause set on the error wins over the one derived from `kind`: RequestFailed means Network
  // only while the cause is Other.
  if (cause != ErrorKind::Other) return cause;
  switch (kind) {
    case Kind::RequestFailed:
      return ErrorKind::Network;
    case Kind::UnknownRequest:
      return ErrorKind::NotFound;
    case Kind::SpecResolutionFailed:
      return ErrorKind::Parse;
    case Kind::Cancelled:
      return ErrorKind::Cancelled;
    case Kind::AuthFailed:
      return ErrorKind::InvalidRequest;
    case Kind::NotImplemented:
    case Kind::ExtractionFailed:
      return ErrorKind::Other;
  }
  return ErrorKind::Other;
}

}  // namespace corvane::engine
