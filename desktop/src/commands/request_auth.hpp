#pragma once

// The sign-in part of a send_request call: the provider the request names and the providers of
// its collection, read with the collection's own rules and messages.

#include <optional>
#include <vector>

#include "corvane/desktop/args.hpp"
#include "corvane/schema/collection.hpp"

namespace corvane::desktop::commands {

struct RequestAuth {
  std::optional<schema::AuthRef> auth;
  std::vector<schema::AuthProvider> providers;
};

// "auth" (an AuthRef or null) and "authProviders" (a list of AuthProvider); both may be missing.
schema::Result<RequestAuth> decode_request_auth(const Args& args);

}  // namespace corvane::desktop::commands
