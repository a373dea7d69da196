#pragma once

// The auth provider an operation's security requirement asks for, to pre-fill one when its
// endpoint is saved into a collection.

#include <optional>
#include <string>

#include "corvane/engine/spec.hpp"

namespace corvane::engine {

struct SecurityPrefill {
  // A provider of the scheme's kind named after the scheme, its secret values as placeholders.
  std::optional<schema::AuthProvider> provider;
  // Why a scheme the operation asks for gives no provider.
  std::optional<std::string> note;
};

// From the first requirement of the operation's `security` (else the document's) that names a
// scheme; nothing when neither asks for one.
SecurityPrefill security_prefill(JsonView document, JsonView operation);

}  // namespace corvane::engine
