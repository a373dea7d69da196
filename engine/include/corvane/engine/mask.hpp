#pragma once

// Secrets kept out of what is shown or written: reports, logs, error texts and variable dumps show
// "***" where a secret variable's value or a credential header's value would be.

#include <string>
#include <string_view>
#include <vector>

#include "corvane/engine/assertions.hpp"
#include "corvane/schema/collection.hpp"

namespace corvane::engine {

inline constexpr std::string_view kMasked = "***";

// Authorization, Proxy-Authorization and Cookie, in any case: their values are credentials.
bool is_credential_header(std::string_view name);

class SecretMask {
 public:
  SecretMask() = default;
  // The values of the environment's secret variables that have one.
  explicit SecretMask(const schema::Environment& env);

  // One more value to hide wherever it appears; an empty value hides nothing.
  void add(std::string_view value);
  // The values of the credential headers of a request as it is sent.
  void add_credentials(const schema::Request& resolved);

  // The text with each value as "***" (longest first, so a value holding another goes whole),
  // and the rest of the line after a credential header's "Name:" as "***".
  std::string apply(std::string_view text) const;
  // Expected and actual of an assertion on a credential header go whole.
  void apply(AssertionResult& result) const;
  // The values; the names stay.
  void apply(schema::TextMap& values) const;

 private:
  std::vector<std::string> values_;  // longest first
};

}  // namespace corvane::engine
