/*
 * Collects the proxy settings through a replaceable lookup function, then picks one of them by URL
 * scheme.
 */
#include "protocol/proxy.hpp"

#include <cstdlib>

namespace corvane::engine::detail {

namespace {

std::string read(const Lookup& lookup, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = lookup(name);
    // A variable set to an empty string counts as unset, so an empty HTTP_PROXY still lets
    // http_proxy decide.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

ProxySettings ProxySettings::from(const Lookup& lookup) {
  return {read(lookup, "HTTP_PROXY", "http_proxy"), read(lookup, "HTTPS_PROXY", "https_proxy"),
          read(lookup, "ALL_PROXY", "all_proxy"), read(lookup, "NO_PROXY", "no_proxy")};
}

ProxySettings ProxySettings::from_environment() {
  return from([](const char* name) -> const char* { return std::getenv(name); });
}

const std::string& ProxySettings::for_scheme(const std::string& scheme) const {
  // Anything but exactly "https" takes the http entry. The returned reference points into this
  // object.
  const std::string& specific = scheme == "https" ? https : http;
  return specific.empty() ? all : specific;
}

}  // namespace corvane::engine::detail
