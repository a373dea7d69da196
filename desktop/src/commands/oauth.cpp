/*
 * Holds the OAuth tokens of the process and answers the commands that report, obtain and clear
 * them. One token store, created on first use, is shared by the sessions and commands; it asks
 * memory first and the system's secret store at most once for a key. oauth_session joins that
 * store to a scope and wraps the device-code hook so that an event is sent as well. The hooks are
 * shared too, under their own mutex, and are copied when a session is made, so a later
 * set_oauth_hooks does not reach existing sessions.
 */
#include "commands/oauth.hpp"

#include <filesystem>
#include <mutex>
#include <set>

#include "commands/network.hpp"
#include "commands/request_auth.hpp"
#include "corvane/desktop/args.hpp"
#include "corvane/desktop/secrets.hpp"
#include "corvane/engine/engine.hpp"

namespace corvane::desktop::commands {

namespace {

// Where a token of the engine's key (the collection's path, then the provider) lives in the
// secret store: under the workspace folder and the collection file, in no environment.
SecretKey secret_key(const std::string& key) {
  // The engine's key is split at its first NUL: "/work/api.yaml", NUL, "main" becomes folder
  // "/work", file "api.yaml" and entry "oauth2/main/token". Changing this layout would leave
  // tokens already stored under the old names unfound.
  const auto split = key.find('\0');
  const std::filesystem::path path(key.substr(0, split));
  return SecretKey{path.parent_path().string(), path.filename().string(), "",
                   "oauth2/" + key.substr(split + 1) + "/token"};
}

std::string token_text(const engine::OAuthToken& token) {
  Json json = Json::object({{"accessToken", Json(token.access_token)},
                            {"refreshToken", Json(token.refresh_token)},
                            {"fingerprint", Json(token.fingerprint)}});
  // Written in seconds, and left out when the expiry is unknown, which token_of reads back as no
  // expiry.
  if (token.expires_at) json.set("expiresAt", Json(static_cast<long long>(*token.expires_at)));
  return schema::to_json(json);
}

// Reads what token_text wrote. Text that is not a JSON map, or holds no access token, counts as no
// token at all; other missing or mistyped texts become empty, and a bad expiry is dropped.
std::optional<engine::OAuthToken> token_of(const std::string& text) {
  auto json = schema::parse_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto text_at = [&json](const char* key) {
    const Json* v = json->find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  };
  engine::OAuthToken token{text_at("accessToken"), text_at("refreshToken"), std::nullopt,
                           text_at("fingerprint")};
  if (token.access_token.empty()) return std::nullopt;
  if (const Json* at = json->find("expiresAt"); at != nullptr && at->is_int())
    token.expires_at = at->as_int();
  return token;
}

// Tokens are held in the process and kept in the system's secret store, so that they outlive it;
// never in the collection, the database, a log or the history. Without a secret store that
// answers they live in the process only.
class SecretTokenStore final : public engine::TokenStore {
 public:
  std::optional<engine::OAuthToken> load(const std::string& key) override {
    if (auto held = memory_.load(key)) return held;
    {
      std::lock_guard lock(mutex_);
      // The key is marked before the lookup, so one that fails or finds nothing is not repeated by
      // later loads. The lock ends with this block, so a slow secret store does not block the set
      // for other keys.
      if (!read_.insert(key).second) return std::nullopt;
    }
    auto kept = secret_store()->lookup(secret_key(key));
    if (!kept || !*kept) return std::nullopt;
    auto token = token_of(**kept);
    if (token) memory_.save(key, *token);
    return token;
  }
  void save(const std::string& key, const engine::OAuthToken& token) override {
    // Memory comes first and the secret store's result is ignored: if storing fails, the token
    // still serves this process.
    memory_.save(key, token);
    (void)secret_store()->store(secret_key(key), token_text(token));
  }
  void forget(const std::string& key) override {
    memory_.forget(key);
    {
      std::lock_guard lock(mutex_);
      // Marking the key as read stops a later load from bringing the token back if the secret
      // store failed to remove it.
      read_.insert(key);
    }
    (void)secret_store()->remove(secret_key(key));
  }

 private:
  // Called without holding mutex_, which guards read_.
  engine::MemoryTokenStore memory_;
  std::mutex mutex_;
  std::set<std::string> read_;  // keys already looked up in the secret store
};

// Sessions keep a plain pointer to this object, so it has to live as long as the process; the
// static local also makes its first construction thread-safe.
SecretTokenStore& token_store() {
  static SecretTokenStore store;
  return store;
}

std::mutex hooks_mutex;
engine::OAuthHooks hooks;

Json token_state_json(const std::optional<engine::OAuthToken>& token) {
  if (!token) return Json::object({{"state", Json(std::string("none"))}, {"expiresAt", Json()}});
  // A token whose expiry equals the present second is already expired, and one without an expiry
  // counts as valid. The reply gives milliseconds: an expires_at of 1000 is sent as 1000000.
  const bool expired = token->expires_at && *token->expires_at <= engine::now_seconds();
  return Json::object({
      {"state", Json(std::string(expired ? "expired" : "valid"))},
      {"expiresAt",
       token->expires_at ? Json(static_cast<long long>(*token->expires_at) * 1000) : Json()},
      {"refreshable", Json(!token->refresh_token.empty())},
  });
}

struct TokenArgs {
  std::string scope;
  std::string provider;
};

schema::Result<TokenArgs> decode_token_args(const Args& a) {
  auto scope = a.string("authScope");
  if (!scope) return schema::err(std::move(scope.error()));
  auto provider = a.string("provider");
  if (!provider) return schema::err(std::move(provider.error()));
  return TokenArgs{std::move(*scope), std::move(*provider)};
}

}  // namespace

void set_oauth_hooks(engine::OAuthHooks next) {
  std::lock_guard lock(hooks_mutex);
  hooks = std::move(next);
}

engine::OAuthSession oauth_session(const std::string& scope, const EventSink& events) {
  engine::OAuthSession session{&token_store(), scope, {}};
  {
    std::lock_guard lock(hooks_mutex);
    session.hooks = hooks;
  }
  // Taken from the session's own copy, not from the shared hooks, so that wrapping it does not
  // nest one wrapper in another with each session.
  auto show = std::move(session.hooks.show_device_code);
  // show and events are captured by value because the hook is called after this function has
  // returned. The event goes out before the hook runs, so a slow hook does not delay it.
  session.hooks.show_device_code = [show, events](const engine::DevicePrompt& prompt) {
    if (events)
      events(std::string(kOAuthDeviceEvent),
             Json::object(
                 {{"provider", Json(prompt.provider)},
                  {"userCode", Json(prompt.user_code)},
                  {"verificationUri", Json(prompt.verification_uri)},
                  {"verificationUriComplete", prompt.verification_uri_complete.empty()
                                                  ? Json()
                                                  : Json(prompt.verification_uri_complete)}}));
    if (show) show(prompt);
  };
  return session;
}

CommandReply oauth_token_state_command(const Json& args, const CallContext&) {
  Args a("oauth_token_state", args);
  auto t = decode_token_args(a);
  if (!t) return CommandReply::invalid_args(t.error());
  // The load may consult the secret store, but an expired token is just reported, not refreshed.
  return CommandReply::ok(
      token_state_json(token_store().load(engine::token_key(t->scope, t->provider))));
}

CommandReply oauth_clear_token_command(const Json& args, const CallContext&) {
  Args a("oauth_clear_token", args);
  auto t = decode_token_args(a);
  if (!t) return CommandReply::invalid_args(t.error());
  token_store().forget(engine::token_key(t->scope, t->provider));
  // The reply is the same whether or not a token was held, as forget reports nothing.
  return CommandReply::ok(Json());
}

CommandReply oauth_get_token_command(const Json& args, const CallContext& call) {
  Args a("oauth_get_token", args);
  auto t = decode_token_args(a);
  if (!t) return CommandReply::invalid_args(t.error());
  auto auth = decode_request_auth(a);
  if (!auth) return CommandReply::invalid_args(auth.error());
  auto variables = a.text_map("envVariables");
  if (!variables) return CommandReply::invalid_args(variables.error());
  auto network = decode_network(a);
  if (!network) return CommandReply::invalid_args(network.error());
  // Registered by the dispatcher for cancel_call; only its type is checked here.
  auto call_id = a.optional_string("callId");
  if (!call_id) return CommandReply::invalid_args(call_id.error());

  engine::Engine engine;
  engine.set_cancel(call.cancel);
  engine.set_network(std::move(*network));
  engine.set_auth_providers(std::move(auth->providers));
  engine.set_oauth(oauth_session(t->scope, call.events));
  auto token =
      engine.oauth_token(t->provider, schema::Environment{"selected", std::move(*variables)},
                         engine::TokenNeed::fresh);
  if (!token) return CommandReply::error(token.error().error_kind(), token.error().text());
  // The page gets the token's state, not its text.
  return CommandReply::ok(token_state_json(*token));
}

}  // namespace corvane::desktop::commands
