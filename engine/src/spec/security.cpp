/*
 * Turns a security requirement from an API description into a provider with placeholder secrets,
 * or into a note saying why there is none. The entry point chooses the requirement list and its
 * first usable entry, a lookup finds the scheme of that name, and the scheme's type decides which
 * branch builds the result. OAuth 2 has its own builder because the flow has to be chosen as well.
 * No state is kept between calls, and a missing or mistyped text reads as empty instead of
 * stopping the work.
 */
#include "spec/security.hpp"

#include <string>

namespace corvane::engine {

namespace {

using schema::AuthProvider;
using schema::AuthProviderKind;

// A missing key and a value that is not a string both give "", so callers need only one test.
std::string text_of(JsonView j, std::string_view key) {
  JsonView v = j.find(key);
  return v.is_string() ? std::string(v.as_string()) : std::string();
}

// Keeps a URL the scheme leaves out unset in the provider, rather than set to an empty string.
std::optional<std::string> nonempty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The scheme a requirement names: OpenAPI 3 keeps them under components, Swagger 2 at the root.
JsonView scheme_named(JsonView document, std::string_view name) {
  // A name present in both places resolves to the components entry.
  if (JsonView s = document.find("components").find("securitySchemes").find(name)) return s;
  return document.find("securityDefinitions").find(name);
}

// Joins the scopes with single spaces: ["read", "", 5, "write"] gives "read write", as skipped
// entries add no separator.
std::string scopes_of(JsonView requirement_scopes) {
  std::string out;
  for (JsonView scope : requirement_scopes.items()) {
    if (!scope.is_string() || scope.as_string().empty()) continue;
    if (!out.empty()) out += ' ';
    out += scope.as_string();
  }
  return out;
}

SecurityPrefill oauth2(std::string name, JsonView scheme, const std::string& scope) {
  AuthProvider p(std::move(name), AuthProviderKind::oauth2);
  p.clientId = "{{clientId}}";
  p.scope = nonempty(scope);
  JsonView flows = scheme.find("flows");
  // Tested before clientCredentials, so a scheme offering both flows is pre-filled with the
  // authorization code grant.
  if (JsonView code = flows.find("authorizationCode")) {
    p.grant = schema::OAuthGrant::authorizationCode;
    p.authUrl = nonempty(text_of(code, "authorizationUrl"));
    p.tokenUrl = nonempty(text_of(code, "tokenUrl"));
    return {p, std::nullopt};
  }
  if (JsonView client = flows.find("clientCredentials")) {
    p.grant = schema::OAuthGrant::clientCredentials;
    p.tokenUrl = nonempty(text_of(client, "tokenUrl"));
    p.clientSecret = "{{clientSecret}}";
    return {p, std::nullopt};
  }
  // Swagger 2 names one flow per scheme.
  const std::string flow = text_of(scheme, "flow");
  // The older names: accessCode is the authorization code grant and application the client
  // credentials grant. A scheme without a flow has "" here and ends at the note below.
  if (flow == "accessCode") {
    p.grant = schema::OAuthGrant::authorizationCode;
    p.authUrl = nonempty(text_of(scheme, "authorizationUrl"));
    p.tokenUrl = nonempty(text_of(scheme, "tokenUrl"));
    return {p, std::nullopt};
  }
  if (flow == "application") {
    p.grant = schema::OAuthGrant::clientCredentials;
    p.tokenUrl = nonempty(text_of(scheme, "tokenUrl"));
    p.clientSecret = "{{clientSecret}}";
    return {p, std::nullopt};
  }
  return {std::nullopt, "the OAuth 2 flows of '" + p.name +
                            "' (implicit, password) are not supported: no provider is pre-filled"};
}

SecurityPrefill prefill_for(JsonView document, std::string name, JsonView requirement_scopes) {
  JsonView scheme = scheme_named(document, name);
  if (!scheme.is_object())
    return {std::nullopt, "the security scheme '" + name + "' is not described"};
  const std::string type = text_of(scheme, "type");
  if (type == "http" || type == "basic") {
    // The Swagger 2 type "basic" has no scheme field to read, so its kind is set directly.
    std::string kind = type == "basic" ? "basic" : text_of(scheme, "scheme");
    // HTTP scheme names ignore case, so "Bearer" must match "bearer" below. Only ASCII letters
    // change, whatever the locale.
    for (char& c : kind) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (kind == "basic" || kind == "digest") {
      AuthProvider p(name, kind == "basic" ? AuthProviderKind::basic : AuthProviderKind::digest);
      p.username = "{{username}}";
      p.password = "{{password}}";
      return {p, std::nullopt};
    }
    if (kind == "bearer") {
      AuthProvider p(name, AuthProviderKind::bearer);
      p.token = "{{token}}";
      return {p, std::nullopt};
    }
    return {std::nullopt, "the HTTP scheme '" + kind + "' of '" + name +
                              "' is not supported: no provider is pre-filled"};
  }
  if (type == "apiKey") {
    const std::string in = text_of(scheme, "in");
    // A key sent in a cookie ends here with a note, since only header and query have a location to
    // map to.
    if (in != "header" && in != "query") {
      return {std::nullopt, "the API key of '" + name + "' goes in a " +
                                (in.empty() ? std::string("place not named") : in) +
                                ": no provider is pre-filled"};
    }
    AuthProvider p(name, AuthProviderKind::apiKey);
    // This is the header or query parameter that carries the key; the scheme's own name is already
    // the provider's name.
    p.key = nonempty(text_of(scheme, "name"));
    p.value = "{{apiKey}}";
    p.in = in == "header" ? schema::ApiKeyLocation::header : schema::ApiKeyLocation::query;
    return {p, std::nullopt};
  }
  if (type == "oauth2") return oauth2(std::move(name), scheme, scopes_of(requirement_scopes));
  if (type == "openIdConnect") {
    std::string url = text_of(scheme, "openIdConnectUrl");
    return {std::nullopt,
            "OpenID Connect ('" + name +
                "') is not pre-filled: add an oauth2 provider with the endpoints of " +
                (url.empty() ? std::string("its discovery document") : url)};
  }
  return {std::nullopt, "the security scheme '" + name + "' has a type that is not supported"};
}

}  // namespace

SecurityPrefill security_prefill(JsonView document, JsonView operation) {
  // The operation's own list, even an empty one (no sign-in), wins over the document's.
  JsonView requirements = operation.find("security");
  // An empty list is still an array, so it is kept, the loop finds nothing, and the result has
  // neither provider nor note.
  if (!requirements.is_array()) requirements = document.find("security");
  for (JsonView requirement : requirements.items()) {
    // An empty requirement names no scheme, so [{}, {"key": []}] moves on to "key".
    if (!requirement.is_object() || requirement.empty()) continue;
    // The first usable requirement settles the result even if it yields only a note; later
    // alternatives are not tried. Of a requirement naming several schemes, only the entry at index
    // 0 is used.
    return prefill_for(document, std::string(requirement.key_at(0)), requirement.value_at(0));
  }
  return {};
}

}  // namespace corvane::engine
