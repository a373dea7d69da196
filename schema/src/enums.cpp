/*
 * Gives the enum values of the schema their words and turns HTTP method words back into values.
 * The collection writers put these words into both the YAML and the JSON form, so changing one
 * changes the written format. Most views point at string literals, but auth_field_text may return
 * one into the provider it was given. Where a switch lists the enumerators, the return after it
 * answers for a value outside them.
 */
#include "corvane/schema/collection.hpp"
#include "method_texts.hpp"

namespace corvane::schema {

// Searches the same table as parse_http_method, so a method added there works in both directions.
// A value missing from the table comes out as "GET".
std::string_view to_text(HttpMethod m) {
  for (const auto& v : detail::kHttpMethods) {
    if (v.value == m) return v.text;
  }
  return "GET";
}

// Any value other than grpc reads as "http".
std::string_view to_text(Protocol p) { return p == Protocol::grpc ? "grpc" : "http"; }

std::string_view to_text(ExtractSource s) {
  switch (s) {
    case ExtractSource::body:
      return "body";
    case ExtractSource::header:
      return "header";
    case ExtractSource::status:
      return "status";
  }
  return "body";
}

std::string_view to_text(AuthProviderKind k) {
  switch (k) {
    case AuthProviderKind::script:
      return "script";
    case AuthProviderKind::integration:
      return "integration";
    case AuthProviderKind::basic:
      return "basic";
    case AuthProviderKind::bearer:
      return "bearer";
    case AuthProviderKind::apiKey:
      return "apiKey";
    case AuthProviderKind::digest:
      return "digest";
    case AuthProviderKind::oauth2:
      return "oauth2";
    case AuthProviderKind::awsSigV4:
      return "awsSigV4";
  }
  return "script";
}

std::string_view to_text(ApiKeyLocation l) {
  return l == ApiKeyLocation::query ? "query" : "header";
}

std::string_view to_text(OAuthGrant g) {
  switch (g) {
    case OAuthGrant::clientCredentials:
      return "clientCredentials";
    case OAuthGrant::authorizationCode:
      return "authorizationCode";
    case OAuthGrant::refreshToken:
      return "refreshToken";
    case OAuthGrant::deviceCode:
      return "deviceCode";
  }
  return "clientCredentials";
}

// Returns nullopt for an absent field, which the writers take as the sign to leave out its key.
std::optional<std::string_view> auth_field_text(const AuthProvider& provider,
                                                const AuthProviderField& field) {
  if (field.text != nullptr) {
    const auto& v = provider.*field.text;
    if (!v) return std::nullopt;
    // The view points into the provider's own string, so it is valid only while the provider lives
    // and that field is unchanged.
    return std::string_view(*v);
  }
  // A table entry without a text member is either "in" or, by elimination, the grant. Another such
  // entry needs its own branch here, or it would be given the grant's word.
  if (field.key == "in") {
    if (!provider.in) return std::nullopt;
    return to_text(*provider.in);
  }
  if (!provider.grant) return std::nullopt;
  return to_text(*provider.grant);
}

std::string_view to_text(AssertSource s) {
  switch (s) {
    case AssertSource::status:
      return "status";
    case AssertSource::header:
      return "header";
    case AssertSource::body:
      return "body";
    case AssertSource::duration:
      return "duration";
  }
  return "status";
}

std::string_view to_text(AssertTest t) {
  switch (t) {
    case AssertTest::equals:
      return "equals";
    case AssertTest::notEquals:
      return "notEquals";
    case AssertTest::contains:
      return "contains";
    case AssertTest::matches:
      return "matches";
    case AssertTest::lessThan:
      return "lessThan";
    case AssertTest::greaterThan:
      return "greaterThan";
    case AssertTest::exists:
      return "exists";
  }
  return "equals";
}

// The comparison is exact, so "get" does not match "GET". Unlike to_text there is no fallback: an
// unknown word gives nullopt.
std::optional<HttpMethod> parse_http_method(std::string_view text) {
  for (const auto& v : detail::kHttpMethods) {
    if (v.text == text) return v.value;
  }
  return std::nullopt;
}

}  // namespace corvane::schema
