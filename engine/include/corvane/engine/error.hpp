#pragma once

// The one failure type of the engine and of API-description resolution.

#include <string>
#include <utility>

#include "corvane/schema/failure.hpp"

namespace corvane::engine {

struct EngineError {
  enum class Kind {
    RequestFailed,
    NotImplemented,
    UnknownRequest,
    ExtractionFailed,
    SpecResolutionFailed,
    Cancelled,  // the caller cancelled the call; the text is "request cancelled"
    AuthFailed  // the request's auth provider could not be applied; nothing was sent
  };
  Kind kind;
  std::string payload;  // the client's description, the request name or the message
  // Set where the failure's kind is finer than its Kind says (a missing file, a bad URL).
  schema::ErrorKind cause = schema::ErrorKind::Other;

  static EngineError request_failed(std::string m) { return {Kind::RequestFailed, std::move(m)}; }
  static EngineError not_implemented(std::string m) { return {Kind::NotImplemented, std::move(m)}; }
  static EngineError unknown_request(std::string m) { return {Kind::UnknownRequest, std::move(m)}; }
  static EngineError extraction_failed(std::string m) {
    return {Kind::ExtractionFailed, std::move(m)};
  }
  static EngineError spec_resolution_failed(std::string m) {
    return {Kind::SpecResolutionFailed, std::move(m)};
  }

  static EngineError auth_failed(std::string m) {
    return {Kind::AuthFailed, std::move(m), schema::ErrorKind::InvalidRequest};
  }

  static EngineError cancelled() { return {Kind::Cancelled, {}, schema::ErrorKind::Cancelled}; }

  EngineError because(schema::ErrorKind why) && {
    cause = why;
    return std::move(*this);
  }

  // The text the user sees, e.g. "HTTP request failed: " + the client's description.
  std::string text() const;
  // The cause when one was set, otherwise what the Kind implies.
  schema::ErrorKind error_kind() const;
};

}  // namespace corvane::engine
