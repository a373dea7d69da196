#include "corvane/schema/collection.hpp"

namespace corvane::schema {

std::string_view to_text(HttpMethod m) {
  switch (m) {
    case HttpMethod::GET:
      return "GET";
    case HttpMethod::HEAD:
      return "HEAD";
    case HttpMethod::POST:
      return "POST";
    case HttpMethod::PUT:
      return "PUT";
    case HttpMethod::PATCH:
      return "PATCH";
    case HttpMethod::DELETE:
      return "DELETE";
    case HttpMethod::OPTIONS:
      return "OPTIONS";
  }
  return "GET";
}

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
  return k == AuthProviderKind::integration ? "integration" : "script";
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

std::optional<HttpMethod> parse_http_method(std::string_view text) {
  for (auto m : {HttpMethod::GET, HttpMethod::HEAD, HttpMethod::POST, HttpMethod::PUT,
                 HttpMethod::PATCH, HttpMethod::DELETE, HttpMethod::OPTIONS}) {
    if (to_text(m) == text) return m;
  }
  return std::nullopt;
}

}  // namespace corvane::schema
