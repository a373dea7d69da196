#pragma once

// Which proxy a request goes through. Proxies come only from the environment: HTTP_PROXY,
// HTTPS_PROXY, ALL_PROXY and NO_PROXY, each also in lower case (the upper-case form wins); libcurl
// itself would ignore upper-case HTTP_PROXY.

#include <functional>
#include <string>

namespace corvane::engine::detail {

// The value of an environment variable, or null when it is not set.
using Lookup = std::function<const char*(const char* name)>;

struct ProxySettings {
  std::string http;
  std::string https;
  std::string all;
  std::string no_proxy;  // handed to libcurl as it is

  static ProxySettings from(const Lookup& lookup);
  static ProxySettings from_environment();

  // The proxy for a URL of this scheme ("http" or "https"); empty for none.
  const std::string& for_scheme(const std::string& scheme) const;
};

}  // namespace corvane::engine::detail
