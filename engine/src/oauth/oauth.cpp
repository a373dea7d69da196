/*
 * Gets an OAuth 2 access token for a provider, from the store when possible and from the token
 * endpoint otherwise. oauth_token() checks the stored token, then tries its refresh token, then
 * runs the provider's grant through a Flow. The grants differ in how they reach the token
 * endpoint, but their answers all pass through post() and read_token(). A new token is saved under
 * scope and provider name, together with a fingerprint of the settings it was made with.
 */
#include "corvane/engine/oauth.hpp"

#include <sys/random.h>

#include <chrono>
#include <condition_variable>

#include "corvane/engine/http_client.hpp"
#include "corvane/engine/sha256.hpp"
#include "corvane/schema/json.hpp"
#include "oauth/redirect_listener.hpp"
#include "text_codec.hpp"

namespace corvane::engine {

using schema::AuthProvider;
using schema::err;
using schema::Json;
using schema::OAuthGrant;

// Hands out a copy made under the lock, so a save or forget on another thread cannot change what
// the caller holds.
std::optional<OAuthToken> MemoryTokenStore::load(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = tokens_.find(key);
  if (found == tokens_.end()) return std::nullopt;
  return found->second;
}

void MemoryTokenStore::save(const std::string& key, const OAuthToken& token) {
  std::lock_guard lock(mutex_);
  tokens_.insert_or_assign(key, token);
}

void MemoryTokenStore::forget(const std::string& key) {
  std::lock_guard lock(mutex_);
  tokens_.erase(key);
}

// The NUL keeps the parts apart: scope `ab` with provider `c` and scope `a` with provider `bc`
// give different keys, as long as neither part holds a NUL.
std::string token_key(std::string_view scope, std::string_view provider) {
  std::string key(scope);
  key.push_back('\0');
  key.append(provider);
  return key;
}

// Wall-clock time: token expiry and sign-in deadlines shift when the system clock is set.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// The answers a device flow keeps polling through.
constexpr std::int64_t kDefaultPollSeconds = 5;
constexpr std::int64_t kSlowDownSeconds = 5;
// A token endpoint's error reply is quoted in the message only this far.
constexpr std::size_t kQuotedBytes = 200;

// A provider without a grant counts as client credentials.
OAuthGrant grant_of(const AuthProvider& p) {
  return p.grant.value_or(OAuthGrant::clientCredentials);
}

std::string text_of(const std::optional<std::string>& field) { return field.value_or(""); }

std::string random_text(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  // One call may fill just part of the buffer or be interrupted and return -1. The loop goes on
  // from `got` until the buffer is full.
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return base64(raw, true);
}

// Names the settings a stored token depends on. When one of them changes, say the client id,
// oauth_token() no longer accepts the stored token. The secret is not part of it, so a changed
// secret leaves a stored token in use. A missing field and an empty one count as the same.
std::string fingerprint(const AuthProvider& p) {
  std::string out(schema::to_text(grant_of(p)));
  for (const auto* field : {&p.tokenUrl, &p.authUrl, &p.clientId, &p.scope, &p.audience})
    out.append("\n").append(text_of(*field));
  return out;
}

// Waits the seconds out, or less when cancelled; false when cancelled.
bool pause(std::int64_t seconds, const CancelToken& cancel) {
  std::mutex mutex;
  std::condition_variable woken;
  bool cancelled = false;
  // The watch must be made before `lock` is taken. On a token already cancelled the callback runs
  // right here and takes `mutex`, which would deadlock if this thread held it. On the way out the
  // order is reversed: `lock` is let go first, then the watch is dropped. Otherwise this thread
  // could wait for the token's mutex while cancel() holds that and waits for ours.
  auto watch = cancel.watch([&] {
    std::lock_guard lock(mutex);
    cancelled = true;
    woken.notify_all();
  });
  std::unique_lock lock(mutex);
  // The predicate covers a cancel that came before the wait and wakeups without a cause.
  woken.wait_for(lock, std::chrono::seconds(seconds), [&] { return cancelled; });
  return !cancelled;
}

// Builds a form-encoded list of pairs in the order they are added, used for POST bodies and for
// the query of the sign-in page. add() writes a pair even when its value is empty; add_if() leaves
// out a missing or empty one.
class Form {
 public:
  Form& add(std::string_view name, std::string_view value) {
    if (!text_.empty()) text_.push_back('&');
    text_.append(form_encode(name)).append("=").append(form_encode(value));
    return *this;
  }
  Form& add_if(std::string_view name, const std::optional<std::string>& value) {
    if (value && !value->empty()) add(name, *value);
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::string quoted(std::string_view text) {
  std::string out(text.substr(0, kQuotedBytes));
  if (text.size() > kQuotedBytes) out += "…";
  return out;
}

// What a token endpoint said: a JSON object, or why there is none.
struct EndpointReply {
  std::uint16_t status = 0;
  // In each reply that post() hands back without an error this is set and is an object. The status
  // is then 2xx, or `oauth_error` is not empty. refusal() and read_token() rely on this when they
  // dereference it.
  std::optional<Json> json;
  std::string oauth_error;  // the `error` of an error reply
};

// One sign-in attempt for one provider. It keeps references to its arguments, so they must outlive
// it.
class Flow {
 public:
  Flow(const AuthProvider& p, HttpClient& client, const OAuthSession& session,
       const CancelToken& cancel)
      : p_(p), client_(client), session_(session), cancel_(cancel) {}

  EngineError failure(const std::string& what) const {
    return EngineError::auth_failed("provider '" + p_.name + "' (oauth2) " + what);
  }

  schema::Result<OAuthToken, EngineError> grant() {
    switch (grant_of(p_)) {
      case OAuthGrant::clientCredentials:
        return token_from(Form()
                              .add("grant_type", "client_credentials")
                              .add_if("scope", p_.scope)
                              .add_if("audience", p_.audience),
                          "");
      case OAuthGrant::refreshToken:
        // Starts from the token in the provider's settings. oauth_token() has by then tried the
        // stored one, which may be newer if the server replaced it.
        return refresh(text_of(p_.token));
      case OAuthGrant::authorizationCode:
        return authorization_code();
      case OAuthGrant::deviceCode:
        return device_code();
    }
    return err(failure("has a grant Corvane does not know"));
  }

  // The `error` of the last refusal from the server.
  const std::string& refused_with() const { return refused_with_; }

  // The token is also passed on as the fallback, because a server may answer a refresh without a
  // new refresh token and expect the old one to be used again.
  schema::Result<OAuthToken, EngineError> refresh(const std::string& refresh_token) {
    return token_from(Form()
                          .add("grant_type", "refresh_token")
                          .add("refresh_token", refresh_token)
                          .add_if("scope", p_.scope),
                      refresh_token);
  }

 private:
  // Posts the form to the endpoint. A client with a secret signs in with HTTP Basic; when the
  // server refuses that as a client error, once more with the credentials in the body, which some
  // servers want instead.
  schema::Result<EndpointReply, EngineError> post(const std::string& url, const Form& form) {
    const bool has_secret = p_.clientSecret && !p_.clientSecret->empty();
    auto reply = post_once(url, form, has_secret);
    if (reply && has_secret && (reply->status == 400 || reply->status == 401) &&
        reply->oauth_error == "invalid_client")
      return post_once(url, form, false);
    return reply;
  }

  // Tells refusals apart from broken answers. HTTP 400 with `{"error":"slow_down"}` comes back as
  // a reply for the caller to judge. HTTP 500 with `{"message":"x"}`, or a 200 that is HTML,
  // becomes a failure that says what came instead.
  schema::Result<EndpointReply, EngineError> post_once(const std::string& url, const Form& form,
                                                       bool basic) {
    schema::Request r;
    r.name = "token";
    r.method = schema::HttpMethod::POST;
    r.url = url;
    r.headers = {{"accept", "application/json"}};
    // A copy, so that the second try in post() starts from the same form without the client fields
    // of the first.
    Form body = form;
    if (basic) {
      // Both halves are encoded before they are joined, so a `:` inside the client id is not taken
      // for the separator.
      r.headers["authorization"] = "Basic " + base64(form_encode(text_of(p_.clientId)) + ":" +
                                                     form_encode(text_of(p_.clientSecret)));
    } else {
      body.add_if("client_id", p_.clientId);
      body.add_if("client_secret", p_.clientSecret);
    }
    r.body = schema::Body{"application/x-www-form-urlencoded", body.text()};
    auto sent = client_.send(r);
    if (!sent) {
      // A cancel keeps its own kind; wrapped in failure() it would look like a sign-in that went
      // wrong.
      if (sent.error().kind == EngineError::Kind::Cancelled) return err(sent.error());
      return err(failure("could not reach " + url + ": " + sent.error().text()));
    }
    EndpointReply out;
    out.status = sent->status;
    auto type = sent->headers.find("content-type");
    const std::string content_type = type == sent->headers.end() ? "" : type->second;
    auto json = schema::parse_json(sent->body);
    if (json && json->is_object()) {
      if (const Json* e = json->find("error"); e != nullptr && e->is_string())
        out.oauth_error = e->as_string();
      out.json = std::move(*json);
      if (out.status >= 200 && out.status < 300) return out;
      if (!out.oauth_error.empty()) return out;
    }
    if (out.status < 200 || out.status >= 300) {
      return err(failure("got no token: " + url + " answered HTTP " + std::to_string(out.status) +
                         (content_type.empty() ? "" : " (" + content_type + ")") +
                         (sent->body.empty() ? "" : ": " + quoted(sent->body))));
    }
    if (!json) {
      return err(failure("got no token: " + url + " answered " +
                         (content_type.empty() ? "a body" : content_type) + " that is not JSON (" +
                         json.error() + ")"));
    }
    // Reached with a 2xx status and valid JSON such as `[]` or `"ok"`: the objects with such a
    // status have returned above.
    return err(failure("got no token: " + url + " answered JSON that is not an object"));
  }

  EngineError refusal(const EndpointReply& reply) {
    // Remembered for oauth_token(), which starts the grant over when a refresh was refused with
    // `invalid_grant`.
    refused_with_ = reply.oauth_error;
    std::string why = "got no token: the token endpoint refused with `" + reply.oauth_error + "`";
    if (const Json* d = reply.json->find("error_description"); d != nullptr && d->is_string())
      why += " (" + quoted(d->as_string()) + ")";
    return failure(why + " [HTTP " + std::to_string(reply.status) + "]");
  }

  schema::Result<OAuthToken, EngineError> read_token(const EndpointReply& reply,
                                                     const std::string& old_refresh) {
    // Checked before the token is read, so an `error` in a 200 answer is a refusal too.
    if (!reply.oauth_error.empty()) return err(refusal(reply));
    const Json& json = *reply.json;
    const Json* access = json.find("access_token");
    if (access == nullptr || !access->is_string() || access->as_string().empty())
      return err(failure("got no token: the token endpoint's answer has no `access_token`"));
    OAuthToken token;
    token.access_token = access->as_string();
    const Json* refresh = json.find("refresh_token");
    token.refresh_token =
        refresh != nullptr && refresh->is_string() ? refresh->as_string() : old_refresh;
    // Some servers send the lifetime as a string, so `3600` and `"3600"` both count. Received at
    // second 1000, either gives an expiry of 4600. A lifetime that cannot be read leaves
    // `expires_at` unset, and the token is then used until a server refuses it.
    if (const Json* in = json.find("expires_in"); in != nullptr) {
      std::optional<std::int64_t> seconds;
      if (in->is_int()) seconds = in->as_int();
      if (in->is_uint()) seconds = static_cast<std::int64_t>(in->as_uint());
      if (in->is_double()) seconds = static_cast<std::int64_t>(in->as_double());
      if (in->is_string()) {
        try {
          seconds = std::stoll(in->as_string());
        } catch (...) {
        }
      }
      if (seconds) token.expires_at = now_seconds() + *seconds;
    }
    token.fingerprint = fingerprint(p_);
    return token;
  }

  schema::Result<OAuthToken, EngineError> token_from(const Form& form,
                                                     const std::string& old_refresh) {
    auto reply = post(text_of(p_.tokenUrl), form);
    if (!reply) return err(reply.error());
    return read_token(*reply, old_refresh);
  }

  // A point in time, not a duration: the steps of one sign-in share the wait instead of each
  // starting a new one.
  std::int64_t deadline() const { return now_seconds() + session_.hooks.wait_seconds; }

  // Opens the listener, sends the user to the sign-in page, waits for the redirect and exchanges
  // its code for a token. The listener comes before the browser because its port is part of the
  // redirect URI, and because the redirect must find someone listening.
  schema::Result<OAuthToken, EngineError> authorization_code() {
    std::uint16_t port = 0;
    // Without a wanted port, 0 goes to the listener and the system picks one.
    if (const std::string wanted = text_of(p_.redirectPort); !wanted.empty()) {
      unsigned long value = 0;
      try {
        std::size_t used = 0;
        value = std::stoul(wanted, &used);
        // stoul stops at the first character it cannot use: `80x` gives 80 with `used` at 2 of 3,
        // and is refused. Text with no number at all throws, which leaves the value at 0 and is
        // refused as well.
        if (used != wanted.size()) value = 0;
      } catch (...) {
      }
      if (value == 0 || value > 65535)
        return err(failure("has a `redirectPort` that is not a port number: " + wanted));
      port = static_cast<std::uint16_t>(value);
    }
    if (!session_.hooks.open_browser)
      return err(failure("needs a browser for the sign-in, and none can be opened here"));
    auto listener = oauth::RedirectListener::open(port);
    if (!listener) return err(failure(listener.error()));
    // The verifier stays here until the exchange, and just its SHA-256 goes through the browser,
    // so a code caught on the way is of no use without it. The state comes back with the redirect
    // and ties it to this sign-in.
    const std::string verifier = random_text(32);
    const std::string state = random_text(16);
    const std::string redirect_uri = listener->redirect_uri();
    Form query;
    query.add("response_type", "code")
        .add_if("client_id", p_.clientId)
        .add("redirect_uri", redirect_uri)
        .add_if("scope", p_.scope)
        .add_if("audience", p_.audience)
        .add("state", state)
        .add("code_challenge", base64(sha256_text(verifier), true))
        .add("code_challenge_method", "S256");
    const std::string auth_url = text_of(p_.authUrl);
    // The sign-in address may have a query of its own: `/auth?x=1` is continued with `&`, `/auth`
    // with `?`.
    session_.hooks.open_browser(
        p_.name, auth_url + (auth_url.find('?') == std::string::npos ? "?" : "&") + query.text());
    auto code = listener->wait_for_code(state, deadline(), cancel_);
    if (!code) {
      // The listener reports a cancel as plain text, so the token is asked in order to return the
      // proper kind.
      if (cancel_.cancelled()) return err(EngineError::cancelled());
      return err(failure("got no token: " + code.error()));
    }
    Form exchange;
    // The redirect URI has to be the one sent with the sign-in, as the server compares the two.
    exchange.add("grant_type", "authorization_code")
        .add("code", *code)
        .add("redirect_uri", redirect_uri)
        .add("code_verifier", verifier);
    // A public client names itself in the body; one with a secret does so in its Basic sign-in.
    if (!p_.clientSecret || p_.clientSecret->empty()) exchange.add_if("client_id", p_.clientId);
    return token_from(exchange, "");
  }

  // Asks for a device code, shows the user where to enter the short code, then polls the token
  // endpoint until the server decides or time runs out.
  schema::Result<OAuthToken, EngineError> device_code() {
    if (!session_.hooks.show_device_code)
      return err(failure("needs to show a device code, and nothing here can show it"));
    auto started =
        post(text_of(p_.authUrl), Form().add_if("scope", p_.scope).add_if("audience", p_.audience));
    if (!started) return err(started.error());
    if (!started->oauth_error.empty()) return err(refusal(*started));
    const Json& json = *started->json;
    auto text = [&json](const char* key) {
      const Json* v = json.find(key);
      return v != nullptr && v->is_string() ? v->as_string() : std::string();
    };
    // A missing field gives the fallback, and so does one that is not a whole number.
    auto number = [&json](const char* key, std::int64_t fallback) {
      const Json* v = json.find(key);
      if (v != nullptr && v->is_int()) return v->as_int();
      if (v != nullptr && v->is_uint()) return static_cast<std::int64_t>(v->as_uint());
      return fallback;
    };
    DevicePrompt prompt{p_.name, text("user_code"), text("verification_uri"),
                        text("verification_uri_complete")};
    // Some servers name this field `verification_url`.
    if (prompt.verification_uri.empty()) prompt.verification_uri = text("verification_url");
    // Kept out of the prompt: the user types `user_code`, while this one identifies the polling
    // program to the server.
    const std::string device = text("device_code");
    if (device.empty() || prompt.user_code.empty() || prompt.verification_uri.empty()) {
      return err(failure(
          "got no device code: the answer lacks `device_code`, `user_code` or `verification_uri`"));
    }
    // At least one second, so that an interval of 0 does not turn the loop into a flood of
    // requests.
    std::int64_t interval = std::max<std::int64_t>(1, number("interval", kDefaultPollSeconds));
    // Whichever ends first, the wait allowed here or the life of the code.
    const std::int64_t ends =
        std::min(deadline(), now_seconds() + number("expires_in", session_.hooks.wait_seconds));
    session_.hooks.show_device_code(prompt);
    for (;;) {
      // Gives up before a pause that would end too late. With `ends` at 100, an interval of 5 and
      // the time at 96, the next poll would come at 101.
      if (now_seconds() + interval > ends)
        return err(failure("got no token: the device code expired before the sign-in was done"));
      if (!pause(interval, cancel_)) return err(EngineError::cancelled());
      auto reply = post(text_of(p_.tokenUrl),
                        Form()
                            .add("grant_type", "urn:ietf:params:oauth:grant-type:device_code")
                            .add("device_code", device));
      if (!reply) return err(reply.error());
      if (reply->oauth_error == "authorization_pending") continue;
      if (reply->oauth_error == "slow_down") {
        // The longer interval holds for the rest of the loop: from 5 seconds to 10, then 15 after
        // a second `slow_down`.
        interval += kSlowDownSeconds;
        continue;
      }
      if (reply->oauth_error == "expired_token")
        return err(failure("got no token: the device code expired before the sign-in was done"));
      // What is left is a token or a final refusal such as `access_denied`, and read_token()
      // handles both.
      return read_token(*reply, "");
    }
  }

  // Gives the raw digest bytes, not hex, because the code challenge is the base64 of those bytes.
  static std::string sha256_text(const std::string& text) {
    auto sum = sha256(text);
    return std::string(reinterpret_cast<const char*>(sum.data()), sum.size());
  }

  const AuthProvider& p_;
  std::string refused_with_;
  HttpClient& client_;
  const OAuthSession& session_;
  const CancelToken& cancel_;
};

}  // namespace

// True when a new token can be had without the user, through a refresh token or a grant that needs
// no sign-in page. The engine asks this before it retries after a 401.
bool renews_unattended(const AuthProvider& provider, const OAuthToken& token) {
  const OAuthGrant g = grant_of(provider);
  return !token.refresh_token.empty() || g == OAuthGrant::clientCredentials ||
         g == OAuthGrant::refreshToken;
}

schema::Result<OAuthToken, EngineError> oauth_token(const AuthProvider& provider,
                                                    HttpClient& client, const OAuthSession& session,
                                                    TokenNeed need, const CancelToken& cancel) {
  const std::string key = token_key(session.scope, provider.name);
  std::optional<OAuthToken> stored;
  if (session.store != nullptr) stored = session.store->load(key);
  // Drops the refresh token along with the access token, as both belong to the old settings.
  if (stored && stored->fingerprint != fingerprint(provider)) stored.reset();
  // A token about to expire counts as expired, so that it does not run out on the way. `fresh`
  // skips this return but still lets the stored refresh token be used below.
  if (stored && need == TokenNeed::usable &&
      (!stored->expires_at || *stored->expires_at - now_seconds() > kRenewSecondsBeforeExpiry))
    return *stored;

  Flow flow(provider, client, session, cancel);
  // Just a starting value: both branches below replace it.
  schema::Result<OAuthToken, EngineError> token = err(flow.failure(""));
  if (stored && !stored->refresh_token.empty()) {
    token = flow.refresh(stored->refresh_token);
    // A refresh token the server no longer takes is dropped, and the grant starts over.
    if (!token && flow.refused_with() == "invalid_grant") token = flow.grant();
  } else {
    token = flow.grant();
  }
  // A failed attempt leaves the stored entry as it was, so a network error does not cost the user
  // a refresh token that still works.
  if (session.store != nullptr && token) session.store->save(key, *token);
  return token;
}

}  // namespace corvane::engine
