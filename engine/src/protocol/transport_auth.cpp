#include "protocol/transport_auth.hpp"

#include "protocol/curl_api.hpp"

namespace corvane::engine::detail {

CURLcode apply_transport_auth(CURL* curl, const TransportAuth& auth) {
  if (auth.scheme == TransportAuth::Scheme::none) return CURLE_OK;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl::api().easy_setopt(curl, option, value);
  };
  // Separate options rather than "user:password", so a ':' in the user name stays its own.
  set(CURLOPT_USERNAME, auth.user.c_str());
  set(CURLOPT_PASSWORD, auth.password.c_str());
  if (auth.scheme == TransportAuth::Scheme::digest) {
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
  } else {
    set(CURLOPT_AWS_SIGV4, auth.sigv4.c_str());
  }
  // Credentials go to the host the user named, not to wherever a redirect leads.
  set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  return rc;
}

bool removes_header(std::string_view line) { return !line.empty() && line.back() == ':'; }

}  // namespace corvane::engine::detail
