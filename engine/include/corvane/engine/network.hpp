#pragma once

// How a client reaches servers: trust, client certificates, proxy, HTTP version and time limits.
// A default-constructed value is the program's fixed behaviour: built-in roots only, verified,
// no client certificate, proxies from the environment, HTTP/1.1, no time limits.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::engine {

enum class CertType { Pem, P12 };

struct ClientCert {
  // "host" or "host:port"; a leading "*." matches any subdomain, "*" every host. The first
  // matching entry wins.
  std::string host;
  std::string cert_file;
  std::string key_file;  // PEM only; empty when the key is in the certificate file
  CertType type = CertType::Pem;
  // Given by the caller for this call only (asked for in the window, or on the command line); it
  // is never stored by the core.
  std::string passphrase;
  bool operator==(const ClientCert&) const = default;
};

enum class ProxyMode {
  System,  // HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY, either case
  None,
  Manual
};

enum class HttpVersion {
  Http11,
  Http2,                // over TLS when the server offers it (ALPN); HTTP/1.1 for http://
  Http2PriorKnowledge,  // HTTP/2 without asking, http:// included
};

struct NetworkSettings {
  bool trust_system = false;          // also the operating system's certificate store
  std::vector<std::string> ca_files;  // PEM files, each may hold several certificates
  std::string ca_path;                // a hashed folder of certificates (c_rehash)
  bool verify_tls = true;
  std::vector<ClientCert> client_certs;
  ProxyMode proxy_mode = ProxyMode::System;
  std::string proxy;     // Manual: http://, https://, socks5:// or socks5h:// with user:pass@
  std::string no_proxy;  // Manual: comma-separated hosts, domains or "*"
  HttpVersion http_version = HttpVersion::Http11;
  std::uint64_t connect_timeout_ms = 0;  // 0: none
  std::uint64_t total_timeout_ms = 0;    // 0: none

  bool operator==(const NetworkSettings&) const = default;
  bool is_default() const { return *this == NetworkSettings{}; }
};

// The first entry whose pattern matches the host (and port, where the pattern names one).
const ClientCert* client_cert_for(const std::vector<ClientCert>& certs, std::string_view host,
                                  std::uint16_t port);

// The URL with the password of its user part replaced by "***", for every message and display.
std::string redact_url(std::string_view url);

// "2 s", "0.5 s": a time limit as the user gave it.
std::string seconds_text(std::uint64_t ms);

}  // namespace corvane::engine
