#pragma once

// OAuth 2 sign-in: the four grants against a provider's token endpoint (through the engine's HTTP
// client), and the tokens they give, kept per provider behind a small store interface.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "corvane/engine/cancel.hpp"
#include "corvane/engine/error.hpp"
#include "corvane/schema/collection.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::engine {

class HttpClient;

struct OAuthToken {
  std::string access_token;
  std::string refresh_token;  // empty when the server gave none
  // Seconds since the epoch; none when the server did not say, and then valid until a 401.
  std::optional<std::int64_t> expires_at;
  // The provider settings it was obtained with: a token of other settings is not used.
  std::string fingerprint;
  bool operator==(const OAuthToken&) const = default;
};

// Where tokens live between sends, by key (see token_key). Used from several threads at once.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual std::optional<OAuthToken> load(const std::string& key) = 0;
  virtual void save(const std::string& key, const OAuthToken& token) = 0;
  virtual void forget(const std::string& key) = 0;
};

// Tokens for the life of the process only.
class MemoryTokenStore final : public TokenStore {
 public:
  std::optional<OAuthToken> load(const std::string& key) override;
  void save(const std::string& key, const OAuthToken& token) override;
  void forget(const std::string& key) override;

 private:
  std::mutex mutex_;
  std::map<std::string, OAuthToken> tokens_;
};

// The key of a provider's token: the place its collection belongs to (workspace and collection)
// and the provider's name.
std::string token_key(std::string_view scope, std::string_view provider);

// What the device grant asks the user to do.
struct DevicePrompt {
  std::string provider;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;  // may be empty
};

// The parts of a flow that reach the user. open_browser must return at once: the flow waits for
// the redirect after it.
struct OAuthHooks {
  std::function<void(const std::string& provider, const std::string& address)> open_browser;
  std::function<void(const DevicePrompt&)> show_device_code;
  // How long a flow that waits for the user (browser, device) may take.
  std::int64_t wait_seconds = 300;
};

struct OAuthSession {
  TokenStore* store = nullptr;  // none: each send gets a token of its own
  std::string scope;
  OAuthHooks hooks;
};

// Tokens this close to their expiry are renewed before a send rather than risked.
inline constexpr std::int64_t kRenewSecondsBeforeExpiry = 30;

enum class TokenNeed {
  usable,  // the stored one while valid, else renewed (refresh token, or the grant again)
  fresh,   // a new one: after a 401 or when the user asks
};

// A token for the provider, whose fields are already filled from the environment. Errors name the
// provider and say what the token endpoint or the redirect did wrong.
schema::Result<OAuthToken, EngineError> oauth_token(const schema::AuthProvider& provider,
                                                    HttpClient& client, const OAuthSession& session,
                                                    TokenNeed need, const CancelToken& cancel);

// Whether a fresh token can be had without the user (no browser, no device code).
bool renews_unattended(const schema::AuthProvider& provider, const OAuthToken& token);

// The clock the tokens' expiry is measured on, in seconds since the epoch.
std::int64_t now_seconds();

}  // namespace corvane::engine
