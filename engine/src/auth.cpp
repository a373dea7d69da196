/*
 * Puts the sign-in of a request's auth provider onto the request just before it is sent.
 * apply_auth looks the provider up by name, fills its fields from the environment through Fields,
 * and then either writes a header or query parameter itself or returns a TransportAuth for the
 * HTTP client to sign with. For OAuth 2 it passes a copy made by filled_provider to the caller's
 * sign_in and uses the token that returns. Failures come back as auth errors naming the provider,
 * and the request is then left as it was.
 */
#include "corvane/engine/auth.hpp"

#include "corvane/engine/engine.hpp"
#include "text_codec.hpp"

namespace corvane::engine {

namespace {

using schema::AuthProvider;
using schema::AuthProviderKind;
using schema::err;

// Header names compare without regard to ASCII case, whatever the locale: 'A' (65) becomes 'a'
// (97), and other bytes must be equal.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The provider's header replaces any the request carries under the same name, in any case.
void set_header(schema::TextMap& headers, const std::string& name, std::string value) {
  // Erasing first catches other spellings: an "Authorization" of the request must not stay beside
  // the provider's "authorization".
  std::erase_if(headers, [&](const auto& entry) { return same_name(entry.first, name); });
  headers.insert_or_assign(name, std::move(value));
}

// A provider's fields with the environment filled in. A placeholder left over would sign in with
// the wrong secret, so it fails instead.
class Fields {
 public:
  // Keeps references, so the provider and the environment must outlive this object.
  Fields(const AuthProvider& provider, const schema::Environment& env)
      : provider_(provider), env_(env) {}

  // Fails when the field is absent, but lets an empty value through; callers that cannot use an
  // empty one check for it themselves. The field's `text` member pointer must not be null.
  schema::Result<std::string, EngineError> required(const schema::AuthProviderField& field) {
    const auto& raw = provider_.*field.text;
    if (!raw) return err(failure("has no `" + std::string(field.key) + "`"));
    return filled(field, *raw);
  }
  // An absent field reads as empty text; a placeholder left unfilled still fails.
  schema::Result<std::string, EngineError> optional(const schema::AuthProviderField& field) {
    const auto& raw = provider_.*field.text;
    return filled(field, raw ? *raw : std::string());
  }

  EngineError failure(const std::string& what) const {
    return EngineError::auth_failed("provider '" + provider_.name + "' (" +
                                    std::string(schema::to_text(provider_.kind)) + ") " + what);
  }

 private:
  schema::Result<std::string, EngineError> filled(const schema::AuthProviderField& field,
                                                  const std::string& raw) {
    // The search runs on the substituted text, so what remains between "{{" and "}}" was not
    // filled. In "ab{{key}}" open is 2 and close is 7, and the 7 characters from 2 on, "{{key}}",
    // go into the error. A "{{" that is never closed passes as plain text.
    std::string value = substitute(raw, env_);
    auto open = value.find("{{");
    if (open != std::string::npos) {
      auto close = value.find("}}", open + 2);
      if (close != std::string::npos) {
        return err(failure("uses " + value.substr(open, close + 2 - open) + " in `" +
                           std::string(field.key) + "`, which the environment does not set"));
      }
    }
    return value;
  }

  const AuthProvider& provider_;
  const schema::Environment& env_;
};

// Keys must be spelled as in schema::kAuthProviderFields; one that is not there gives the table's
// first entry.
constexpr const schema::AuthProviderField& field(std::string_view key) {
  for (const auto& f : schema::kAuthProviderFields) {
    if (f.key == key) return f;
  }
  return schema::kAuthProviderFields[0];
}

// The pointer goes into `providers` and lasts as long as that vector is unchanged. Names must
// match exactly, and the first match wins.
schema::Result<const AuthProvider*, EngineError> find_provider(
    const std::string& name, const std::vector<AuthProvider>& providers) {
  for (const auto& p : providers) {
    if (p.name == name) return &p;
  }
  return err(EngineError::auth_failed("the request names the auth provider '" + name +
                                      "', which the collection does not have"));
}

// The fields each grant cannot do without.
std::vector<std::string_view> needed_fields(schema::OAuthGrant grant) {
  switch (grant) {
    case schema::OAuthGrant::clientCredentials:
      return {"tokenUrl", "clientId"};
    case schema::OAuthGrant::refreshToken:
      return {"tokenUrl", "token"};
    case schema::OAuthGrant::authorizationCode:
    case schema::OAuthGrant::deviceCode:
      return {"authUrl", "tokenUrl", "clientId"};
  }
  return {};
}

}  // namespace

schema::Result<AuthProvider, EngineError> filled_provider(
    const std::string& name, const std::vector<AuthProvider>& providers,
    const schema::Environment& env) {
  auto provider = find_provider(name, providers);
  if (!provider) return err(provider.error());
  // Works on a copy, so the caller's provider keeps its placeholders and no secret is written into
  // it.
  AuthProvider out = **provider;
  Fields fields(out, env);
  if (out.kind == AuthProviderKind::oauth2) {
    // A provider without a grant is treated as clientCredentials and so needs `tokenUrl` and
    // `clientId`. The emptiness check follows substitution, so a variable set to an empty text
    // fails as well.
    for (auto key : needed_fields(out.grant.value_or(schema::OAuthGrant::clientCredentials))) {
      auto value = fields.required(field(key));
      if (!value) return err(value.error());
      if (value->empty()) return err(fields.failure("has an empty `" + std::string(key) + "`"));
    }
  }
  for (const auto& f : schema::kAuthProviderFields) {
    // Absent fields stay absent here, where optional() would turn them into empty text. Table
    // entries without a text member are passed over.
    if (f.text == nullptr || !(out.*f.text)) continue;
    auto value = fields.optional(f);
    if (!value) return err(value.error());
    out.*f.text = std::move(*value);
  }
  return out;
}

schema::Result<TransportAuth, EngineError> apply_auth(schema::Request& resolved,
                                                      const std::vector<AuthProvider>& providers,
                                                      const schema::Environment& env,
                                                      const OAuthSignIn& sign_in) {
  // A request that names no provider goes out as it is, with a default TransportAuth.
  if (!resolved.auth) return TransportAuth{};
  auto found = find_provider(resolved.auth->provider, providers);
  if (!found) return err(found.error());
  const AuthProvider* provider = *found;
  Fields fields(*provider, env);
  TransportAuth transport;
  // Each case reads all the fields it needs before it touches `resolved`, which is what keeps a
  // failed request unchanged. Keep that order when adding a kind.
  switch (provider->kind) {
    case AuthProviderKind::basic: {
      auto user = fields.required(field("username"));
      if (!user) return err(user.error());
      // The password may be absent: user "ann" alone encodes "ann:" and sends "Basic YW5uOg==".
      auto password = fields.optional(field("password"));
      if (!password) return err(password.error());
      set_header(resolved.headers, "authorization", "Basic " + base64(*user + ":" + *password));
      return transport;
    }
    case AuthProviderKind::bearer: {
      auto token = fields.required(field("token"));
      if (!token) return err(token.error());
      set_header(resolved.headers, "authorization", "Bearer " + *token);
      return transport;
    }
    case AuthProviderKind::apiKey: {
      auto key = fields.required(field("key"));
      if (!key) return err(key.error());
      // An empty name could be neither a header nor a query parameter; an empty value is allowed.
      if (key->empty()) return err(fields.failure("has an empty `key`"));
      auto value = fields.required(field("value"));
      if (!value) return err(value.error());
      // Any location other than query, an unset one included, means a header. Either way the
      // provider's value replaces the request's own of that name.
      if (provider->in == schema::ApiKeyLocation::query) {
        resolved.query.insert_or_assign(*key, std::move(*value));
      } else {
        set_header(resolved.headers, *key, std::move(*value));
      }
      return transport;
    }
    case AuthProviderKind::digest:
    case AuthProviderKind::awsSigV4: {
      // Both kinds travel in the same two slots: user and password for digest, access key and
      // secret key for SigV4. A digest password may be absent, the secret key may not.
      const bool digest = provider->kind == AuthProviderKind::digest;
      auto user = fields.required(field(digest ? "username" : "accessKey"));
      if (!user) return err(user.error());
      auto password =
          digest ? fields.optional(field("password")) : fields.required(field("secretKey"));
      if (!password) return err(password.error());
      transport.user = std::move(*user);
      transport.password = std::move(*password);
      transport.scheme = digest ? TransportAuth::Scheme::digest : TransportAuth::Scheme::awsSigV4;
      if (!digest) {
        // libcurl splits this setting at ':', so a colon inside either part would shift the ones
        // after it.
        auto region = fields.optional(field("region"));
        if (!region) return err(region.error());
        auto service = fields.optional(field("service"));
        if (!service) return err(service.error());
        if (region->find(':') != std::string::npos || service->find(':') != std::string::npos)
          return err(fields.failure("has a `region` or `service` holding ':'"));
        // Without them libcurl takes both from the host name.
        transport.sigv4 = "aws:amz";
        if (!region->empty()) transport.sigv4 += ":" + *region;
        // The parts are positional: "eu-west-1" and "s3" give "aws:amz:eu-west-1:s3". A service
        // without a region is left out, since it would be read as the region.
        if (!region->empty() && !service->empty()) transport.sigv4 += ":" + *service;
      }
      // The transport writes the header; one of the request's own would replace it.
      std::erase_if(resolved.headers,
                    [](const auto& entry) { return same_name(entry.first, "authorization"); });
      return transport;
    }
    case AuthProviderKind::oauth2: {
      // Without a sign_in callback no token can be had, so this ends in the error at the bottom.
      if (!sign_in) break;
      auto filled = filled_provider(provider->name, providers, env);
      if (!filled) return err(filled.error());
      auto token = sign_in(*filled);
      if (!token) return err(token.error());
      set_header(resolved.headers, "authorization", "Bearer " + *token);
      return transport;
    }
    case AuthProviderKind::script:
    case AuthProviderKind::integration:
      break;
  }
  // Reached by the kinds that broke out of the switch. Failing here keeps the request from going
  // out without its credentials.
  return err(
      fields.failure("cannot be applied: Corvane does not support this kind of provider "
                     "yet, so the request was not sent"));
}

}  // namespace corvane::engine
