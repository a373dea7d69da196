#pragma once

// The collection document: named requests, environments, pipelines, API-description sources and
// auth providers, with its YAML text form and its JSON form.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/schema/json.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::schema {

enum class HttpMethod { GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS };
enum class Protocol { http, grpc };
enum class ExtractSource { body, header, status };
enum class AuthProviderKind {
  script,
  integration,
  basic,
  bearer,
  apiKey,
  digest,
  oauth2,
  awsSigV4
};
enum class ApiKeyLocation { header, query };
enum class OAuthGrant { clientCredentials, authorizationCode, refreshToken, deviceCode };
enum class AssertSource { status, header, body, duration };
enum class AssertTest { equals, notEquals, contains, matches, lessThan, greaterThan, exists };

// Maps are ordered by key bytes (std::string compares bytes), which fixes substitution, sending
// and writing order.
using TextMap = std::map<std::string, std::string>;

struct Body {
  std::string contentType;
  std::string content;
  bool operator==(const Body&) const = default;
};

struct AuthRef {
  std::string provider;
  bool operator==(const AuthRef&) const = default;
};

struct Request {
  std::string name;
  Protocol protocol = Protocol::http;
  HttpMethod method = HttpMethod::GET;
  std::string url;
  TextMap query;
  TextMap headers;
  std::optional<Body> body;
  std::optional<AuthRef> auth;
  bool operator==(const Request&) const = default;
};

// A secret's value is kept in the secret store, never in the document: `secrets` holds only names,
// none of which is also a key of `variables`.
struct Environment {
  std::string name;
  TextMap variables;
  std::vector<std::string> secrets = {};
  bool operator==(const Environment&) const = default;
};

struct Extraction {
  std::string var;
  ExtractSource from = ExtractSource::body;
  std::optional<std::string> path;
  bool operator==(const Extraction&) const = default;
};

// One check on a step's response. `path` means what it means for an Extraction; `value` is the
// expected text (placeholders allowed), "true" or "false" for `exists`.
struct Assertion {
  AssertSource from = AssertSource::status;
  std::optional<std::string> path;
  AssertTest test = AssertTest::equals;
  std::string value;
  bool operator==(const Assertion&) const = default;
};

struct PipelineStep {
  std::string request;
  std::vector<Extraction> extract;
  std::vector<Assertion> assertions = {};  // `assert` in documents, written before `extract`
  bool operator==(const PipelineStep&) const = default;
};

struct Pipeline {
  std::string name;
  std::vector<PipelineStep> steps;
  bool operator==(const Pipeline&) const = default;
};

struct SpecSource {
  std::string name;
  std::string location;
  bool operator==(const SpecSource&) const = default;
};

// The fields a kind uses; a field is written only when present, and every text may hold
// {{placeholders}}, filled in when the provider is applied.
struct AuthProvider {
  AuthProvider() = default;
  AuthProvider(std::string name_, AuthProviderKind kind_) : name(std::move(name_)), kind(kind_) {}

  std::string name;
  AuthProviderKind kind = AuthProviderKind::script;
  std::optional<std::string> username;  // basic, digest
  std::optional<std::string> password;  // basic, digest
  std::optional<std::string> token;     // bearer
  std::optional<std::string> key;       // apiKey: the header or query parameter name
  std::optional<std::string> value;     // apiKey
  std::optional<ApiKeyLocation> in;     // apiKey
  std::optional<OAuthGrant> grant;      // oauth2, and the texts up to redirectPort
  std::optional<std::string> tokenUrl;
  std::optional<std::string> authUrl;
  std::optional<std::string> clientId;
  std::optional<std::string> clientSecret;
  std::optional<std::string> scope;
  std::optional<std::string> audience;
  std::optional<std::string> redirectPort;
  std::optional<std::string> accessKey;  // awsSigV4
  std::optional<std::string> secretKey;  // awsSigV4
  std::optional<std::string> region;     // awsSigV4
  std::optional<std::string> service;    // awsSigV4
  bool operator==(const AuthProvider&) const = default;
};

// The optional keys of AuthProvider in written order, each with its text field; `in` and `grant`
// (enumerations) have none.
struct AuthProviderField {
  std::string_view key;
  std::optional<std::string> AuthProvider::*text;
};
inline constexpr AuthProviderField kAuthProviderFields[] = {
    {"username", &AuthProvider::username},
    {"password", &AuthProvider::password},
    {"token", &AuthProvider::token},
    {"key", &AuthProvider::key},
    {"value", &AuthProvider::value},
    {"in", nullptr},
    {"grant", nullptr},
    {"tokenUrl", &AuthProvider::tokenUrl},
    {"authUrl", &AuthProvider::authUrl},
    {"clientId", &AuthProvider::clientId},
    {"clientSecret", &AuthProvider::clientSecret},
    {"scope", &AuthProvider::scope},
    {"audience", &AuthProvider::audience},
    {"redirectPort", &AuthProvider::redirectPort},
    {"accessKey", &AuthProvider::accessKey},
    {"secretKey", &AuthProvider::secretKey},
    {"region", &AuthProvider::region},
    {"service", &AuthProvider::service},
};
// The value of an optional key of the table above as written (enumerations as their texts), or
// nothing when absent.
std::optional<std::string_view> auth_field_text(const AuthProvider& provider,
                                                const AuthProviderField& field);

struct Collection {
  std::uint32_t formatVersion = 0;
  std::string name;
  std::vector<Request> requests;
  std::vector<Environment> environments;
  std::vector<Pipeline> pipelines;
  std::vector<SpecSource> specSources;
  std::vector<AuthProvider> authProviders;
  bool operator==(const Collection&) const = default;
};

// Enumeration texts, exactly as written in documents.
std::string_view to_text(HttpMethod m);
std::string_view to_text(Protocol p);
std::string_view to_text(ExtractSource s);
std::string_view to_text(AuthProviderKind k);
std::string_view to_text(ApiKeyLocation l);
std::string_view to_text(OAuthGrant g);
std::string_view to_text(AssertSource s);
std::string_view to_text(AssertTest t);

// Why a `matches` pattern cannot be compiled, or nullopt when it can.
std::optional<std::string> pattern_error(std::string_view pattern);
std::optional<HttpMethod> parse_http_method(std::string_view text);

// YAML text form. Reading errors carry the message and, where known, "at line L column C".
Result<Collection> from_yaml(std::string_view text);
Result<std::string> to_yaml(const Collection& collection);

// JSON form: same keys, key order and omission rules as the YAML form. Records keep their table's
// key order, so the form is written as text rather than through the sorted Json value.
std::string to_json_text(const Collection& collection);
// Reads the JSON form; every text field must be a JSON string. Errors name the key concerned.
Result<Collection> collection_from_json(const Json& value);
// Pieces of the JSON form for results that carry single records.
void append_json(std::string& out, const Request& request);
void append_json(std::string& out, const TextMap& map);

}  // namespace corvane::schema
