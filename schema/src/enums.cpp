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

std::optional<HttpMethod> parse_http_method(std::string_view text) {
  for (auto m : {HttpMethod::GET, HttpMethod::HEAD, HttpMethod::POST, HttpMethod::PUT,
                 HttpMethod::PATCH, HttpMethod::DELETE, HttpMethod::OPTIONS}) {
    if (to_text(m) == text) return m;
  }
  return std::nullopt;
}

}  // namespace corvane::schema
