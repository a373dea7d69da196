#pragma once

// Signing a request in: the auth provider a request names is looked up, its fields filled from the
// environment, and applied to the resolved request before it is sent.

#include <functional>
#include <string>
#include <vector>

#include "corvane/engine/error.hpp"
#include "corvane/schema/collection.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::engine {

// What the transport itself must do: schemes that need the server's challenge or the whole request
// (digest, AWS Signature Version 4) are computed by libcurl while it sends.
struct TransportAuth {
  enum class Scheme { none, digest, awsSigV4 };
  Scheme scheme = Scheme::none;
  std::string user;      // digest: username; awsSigV4: access key
  std::string password;  // digest: password; awsSigV4: secret key
  std::string sigv4;     // awsSigV4: "aws:amz[:region[:service]]"
  bool operator==(const TransportAuth&) const = default;
};

// Gives the access token of an oauth2 provider whose fields are filled.
using OAuthSignIn =
    std::function<schema::Result<std::string, EngineError>(const schema::AuthProvider& filled)>;

// Applies the provider named by resolved.auth (the request's placeholders already filled): basic,
// bearer, apiKey and oauth2 (a bearer token from sign_in) change the request's headers or query;
// digest and awsSigV4 come back for the transport. A provider that is missing, of a kind that
// cannot be applied, without a field its kind needs, or with a placeholder the environment does
// not fill is an error, and nothing is sent.
schema::Result<TransportAuth, EngineError> apply_auth(
    schema::Request& resolved, const std::vector<schema::AuthProvider>& providers,
    const schema::Environment& env, const OAuthSignIn& sign_in = {});

// The provider of that name with its fields filled from the environment, checked for what its
// kind and grant need; an error names what is missing.
schema::Result<schema::AuthProvider, EngineError> filled_provider(
    const std::string& name, const std::vector<schema::AuthProvider>& providers,
    const schema::Environment& env);

}  // namespace corvane::engine
