// The provider an endpoint's security scheme pre-fills: one case per kind of scheme, in both
// description formats, and the operation's own requirement winning over the document's.

#include <gtest/gtest.h>

#include <string>

#include "corvane/engine/spec.hpp"
#include "corvane/schema/yaml_value.hpp"
#include "support/schema_walk_json.hpp"

namespace corvane::engine {
namespace {

// What one endpoint got, kept as text so that a case can state the whole provider, key order
// included, in one literal.
struct Prefilled {
  std::string provider;  // its JSON form, or "null"
  std::string note;
};

// Takes a description through the YAML reader and the resolver and returns what its single
// endpoint was given. A text that does not parse fails the test and returns two empty strings, and
// the loop goes on to the next case.
Prefilled prefill(const std::string& yaml) {
  auto document = schema::json_from_yaml(yaml);
  EXPECT_TRUE(document) << document.error();
  if (!document) return {};
  auto spec = resolve_spec_document(*document);
  EXPECT_TRUE(spec) << spec.error().text();
  // No case expects the provider "no endpoint", so a wrong number of endpoints shows up as a
  // mismatch under the case's name.
  if (!spec || spec->endpoints.size() != 1) return {"no endpoint", ""};
  const auto& ep = spec->endpoints[0];
  Prefilled out{"null", ep.authNote.value_or("")};
  if (ep.authProvider) {
    // append_json adds to the end of the string, so the "null" set above has to go first.
    out.provider.clear();
    schema::append_json(out.provider, *ep.authProvider);
  }
  return out;
}

// An OpenAPI 3 description with one scheme and one operation requiring it (with scopes).
std::string openapi(const std::string& scheme, const std::string& scopes = "[]") {
  // Both arguments are pasted in as YAML flow text: scopes of [read, write] give security: [{auth:
  // [read, write]}]. The key auth is what the cases expect as the provider's name.
  return "openapi: 3.0.0\ninfo: {title: t, version: '1'}\n"
         "components:\n  securitySchemes:\n    auth: " +
         scheme + "\npaths:\n  /pets:\n    get:\n      security: [{auth: " + scopes +
         "}]\n      responses: {'200': {description: ok}}\n";
}

// A provider is named after the scheme's key, not the scheme's own name field, which for apiKey
// gives the header or query key. Whatever the user must supply is a {{...}} placeholder. An
// authorization code flow carries authUrl and no secret, while client credentials carry
// clientSecret and no authUrl; the application flow of Swagger 2 maps to the latter. Scopes come
// from the requirement, joined by a space, and an empty list leaves scope out.
TEST(SpecSecurity, EachSchemeKindPrefillsItsProviderWithPlaceholders) {
  // The provider must match in full. A non-empty note need only occur somewhere in the real one,
  // while an empty note means that there must be none.
  struct Case {
    const char* what;
    std::string yaml;
    std::string provider;
    std::string note;  // a part of it
  } cases[] = {
      {"http basic", openapi("{type: http, scheme: basic}"),
       R"({"name":"auth","kind":"basic","username":"{{username}}","password":"{{password}}"})", ""},
      {"http bearer, scheme in any case", openapi("{type: http, scheme: Bearer}"),
       R"({"name":"auth","kind":"bearer","token":"{{token}}"})", ""},
      {"http digest", openapi("{type: http, scheme: digest}"),
       R"({"name":"auth","kind":"digest","username":"{{username}}","password":"{{password}}"})",
       ""},
      {"apiKey in header", openapi("{type: apiKey, in: header, name: X-Api-Key}"),
       R"({"name":"auth","kind":"apiKey","key":"X-Api-Key","value":"{{apiKey}}","in":"header"})",
       ""},
      {"apiKey in query", openapi("{type: apiKey, in: query, name: api_key}"),
       R"({"name":"auth","kind":"apiKey","key":"api_key","value":"{{apiKey}}","in":"query"})", ""},
      {"apiKey in a cookie", openapi("{type: apiKey, in: cookie, name: sid}"), "null",
       "goes in a cookie"},
      {"oauth2 authorization code, scopes of the requirement",
       openapi("{type: oauth2, flows: {authorizationCode: {authorizationUrl: 'https://id/auth', "
               "tokenUrl: 'https://id/token', scopes: {read: r, write: w}}}}",
               "[read, write]"),
       R"({"name":"auth","kind":"oauth2","grant":"authorizationCode","tokenUrl":"https://id/token",)"
       R"("authUrl":"https://id/auth","clientId":"{{clientId}}","scope":"read write"})",
       ""},
      {"oauth2 client credentials",
       openapi("{type: oauth2, flows: {clientCredentials: {tokenUrl: 'https://id/token', scopes: "
               "{}}}}"),
       R"({"name":"auth","kind":"oauth2","grant":"clientCredentials","tokenUrl":"https://id/token",)"
       R"("clientId":"{{clientId}}","clientSecret":"{{clientSecret}}"})",
       ""},
      {"oauth2 implicit only",
       openapi("{type: oauth2, flows: {implicit: {authorizationUrl: 'https://id/a', scopes: {}}}}"),
       "null", "not supported"},
      {"openIdConnect",
       openapi("{type: openIdConnect, openIdConnectUrl: "
               "'https://id/.well-known/openid-configuration'}"),
       "null",
       "OpenID Connect ('auth') is not pre-filled: add an oauth2 provider with the endpoints of "
       "https://id/.well-known/openid-configuration"},
      {"http scheme without support", openapi("{type: http, scheme: negotiate}"), "null",
       "'negotiate'"},
      {"a scheme that is not described",
       "openapi: 3.0.0\ninfo: {title: t, version: '1'}\npaths:\n  /p:\n    get:\n      security: "
       "[{gone: []}]\n      responses: {}\n",
       "null", "'gone' is not described"},
      {"swagger 2 basic and application flow via the document's requirement",
       "swagger: '2.0'\ninfo: {title: t, version: '1'}\nsecurityDefinitions:\n  app: {type: "
       "oauth2, flow: application, tokenUrl: 'https://id/t', scopes: {a: a}}\n"
       "security: [{app: [a]}]\npaths:\n  /p:\n    get:\n      responses: {}\n",
       R"({"name":"app","kind":"oauth2","grant":"clientCredentials","tokenUrl":"https://id/t",)"
       R"("clientId":"{{clientId}}","clientSecret":"{{clientSecret}}","scope":"a"})",
       ""},
      {"swagger 2 basic",
       "swagger: '2.0'\ninfo: {title: t, version: '1'}\nsecurityDefinitions:\n  b: {type: basic}\n"
       "paths:\n  /p:\n    get:\n      security: [{b: []}]\n      responses: {}\n",
       R"({"name":"b","kind":"basic","username":"{{username}}","password":"{{password}}"})", ""},
      {"the operation's empty list turns the document's off",
       "openapi: 3.0.0\ninfo: {title: t, version: '1'}\ncomponents:\n  securitySchemes:\n    k: "
       "{type: http, scheme: bearer}\nsecurity: [{k: []}]\npaths:\n  /p:\n    get:\n      "
       "security: []\n      responses: {}\n",
       "null", ""},
      {"an empty requirement (optional sign-in) is skipped for the next",
       "openapi: 3.0.0\ninfo: {title: t, version: '1'}\ncomponents:\n  securitySchemes:\n    k: "
       "{type: http, scheme: bearer}\npaths:\n  /p:\n    get:\n      security: [{}, {k: []}]\n"
       "      responses: {}\n",
       R"({"name":"k","kind":"bearer","token":"{{token}}"})", ""},
  };
  // An operation without a security key uses the document's list, but one with an empty list has
  // no sign-in at all, so absent and empty must be kept apart. Within a list, an empty requirement
  // is skipped: [{}, {k: []}] gives the provider of k. Where no provider can be filled in, as for
  // a cookie key or an implicit flow, the note gives the reason.
  for (const auto& c : cases) {
    Prefilled got = prefill(c.yaml);
    EXPECT_EQ(got.provider, c.provider) << c.what;
    // Searching for an empty text succeeds in any string, so a case that expects no note needs an
    // exact comparison to catch an unwanted one.
    if (c.note.empty()) {
      EXPECT_EQ(got.note, "") << c.what;
    } else {
      EXPECT_NE(got.note.find(c.note), std::string::npos) << c.what << ": " << got.note;
    }
  }
}

}  // namespace
}  // namespace corvane::engine
