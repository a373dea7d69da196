#include "corvane/engine/error.hpp"

namespace corvane::engine {

std::string EngineError::text() const {
  switch (kind) {
    case Kind::RequestFailed: return "HTTP request failed: " + payload;
    case Kind::NotImplemented: return "not implemented: " + payload;
    case Kind::UnknownRequest: return "pipeline references unknown request: " + payload;
    case Kind::ExtractionFailed: return "extraction failed: " + payload;
    case Kind::SpecResolutionFailed: return "spec resolution failed: " + payload;
  }
  return payload;
}

}  // namespace corvane::engine
