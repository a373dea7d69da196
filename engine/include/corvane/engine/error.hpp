#pragma once

// The one failure type of the engine and of API-description resolution.

#include <string>
#include <utility>

namespace corvane::engine {

struct EngineError {
  enum class Kind { RequestFailed, NotImplemented, UnknownRequest, ExtractionFailed, SpecResolutionFailed };
  Kind kind;
  std::string payload;  // the client's description, the request name or the message

  static EngineError request_failed(std::string m) { return {Kind::RequestFailed, std::move(m)}; }
  static EngineError not_implemented(std::string m) { return {Kind::NotImplemented, std::move(m)}; }
  static EngineError unknown_request(std::string m) { return {Kind::UnknownRequest, std::move(m)}; }
  static EngineError extraction_failed(std::string m) { return {Kind::ExtractionFailed, std::move(m)}; }
  static EngineError spec_resolution_failed(std::string m) {
    return {Kind::SpecResolutionFailed, std::move(m)};
  }

  // The text the user sees, e.g. "HTTP request failed: " + the client's description.
  std::string text() const;
};

}  // namespace corvane::engine
