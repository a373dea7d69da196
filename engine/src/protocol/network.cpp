/*
 * Turns network settings into libcurl options before a transfer and explains a failed transfer
 * afterwards. apply_network finds the host and port, then sets up trusted roots, client
 * certificate, HTTP version and time limits, stopping at the first unusable setting. What it works
 * out stays in a NetworkScratch, which must outlive the transfer because libcurl reads the CA
 * bytes in place and explain_failure later needs the chosen certificate. For a certificate from an
 * unknown issuer, explain_failure opens a second connection to read the issuer's name.
 */
#include "protocol/network.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "corvane/schema/failure.hpp"
#include "protocol/curl_api.hpp"
#include "protocol/transfer.hpp"

namespace corvane::engine {

namespace {

// Changes A to Z only and ignores the locale, so bytes of UTF-8 names pass through untouched.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Both arguments must already be lower case. "*.example.com" matches "a.example.com" and
// "a.b.example.com" but not "example.com" itself, since the host has to be longer than the
// ".example.com" suffix.
bool host_matches(std::string_view pattern, std::string_view host) {
  if (pattern == "*") return true;
  if (pattern.substr(0, 2) == "*.") {
    std::string_view domain = pattern.substr(1);  // ".example.com"
    return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain;
  }
  return pattern == host;
}

}  // namespace

// The first matching entry wins, so a specific host has to stand before a wildcard that covers it.
// The result points into certs and is valid only while that vector is unchanged.
const ClientCert* client_cert_for(const std::vector<ClientCert>& certs, std::string_view host,
                                  std::uint16_t port) {
  const std::string wanted = lower_ascii(host);
  for (const ClientCert& cert : certs) {
    std::string pattern = lower_ascii(cert.host);
    // "[::1]:8443" and "host:8443" name a port; a bare IPv6 address has colons of its own.
    std::size_t colon = pattern.rfind(':');
    // With a bracket, the last colon must come after it: in "[::1]:8443" colon 5 follows bracket
    // 4, in "[::1]" colon 2 does not. Without a bracket, the first and last colon must be the same
    // one, so "host:8443" has a port and "::1" has none.
    bool has_port = colon != std::string::npos && pattern.find(']') != std::string::npos
                        ? colon > pattern.find(']')
                        : colon != std::string::npos && pattern.find(':') == colon;
    std::string_view name = pattern;
    if (has_port) {
      // Ports are compared as text, so "08443" does not match 8443. An entry without a port fits
      // every port.
      if (pattern.substr(colon + 1) != std::to_string(port)) continue;
      name = std::string_view(pattern).substr(0, colon);
    }
    // The host to match carries no brackets, so they come off the pattern too.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
      name = name.substr(1, name.size() - 2);
    // An entry whose name is empty, such as ":8443", matches nothing.
    if (!name.empty() && host_matches(name, wanted)) return &cert;
  }
  return nullptr;
}

std::string redact_url(std::string_view url) {
  std::size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority =
      url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  // The last "@" ends the login, so in "u:p@q@host" the whole "p@q" is replaced.
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

std::string seconds_text(std::uint64_t ms) {
  std::string out = std::to_string(ms / 1000);
  if (std::uint64_t rest = ms % 1000; rest != 0) {
    // Adding 1000 and dropping the first digit keeps leading zeros: 1050 ms leaves 50, then
    // "1050", "050" and finally "05", for "1.05 s". The trimming loop stops in time because rest
    // is not zero.
    std::string frac = std::to_string(rest + 1000).substr(1);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + " s";
}

namespace detail {

// The built-in roots, read by their length, so no terminating zero is needed.
extern const unsigned char ca_bundle[];
extern const std::size_t ca_bundle_size;

namespace {

using schema::ErrorKind;

NetworkProblem problem(std::string text, ErrorKind kind = ErrorKind::Network) {
  return {std::move(text), kind};
}

// The whole file, or a problem naming it and the system's reason.
std::optional<NetworkProblem> read_file(const std::string& what, const std::string& path,
                                        std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved at once, because building the message may itself change errno.
    int errnum = errno;
    return problem("cannot read " + what + " " + path + ": " + schema::system_message(errnum),
                   schema::kind_from_errno(errnum));
  }
  // Opening a folder for reading can succeed on Linux, so the type is checked separately. This
  // comes after the open, so that a missing file is reported with the system's own reason.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return problem("cannot read " + what + " " + path + ": not a regular file",
                   ErrorKind::NotRegularFile);
  std::ostringstream text;
  text << in.rdbuf();
  // Appends to out rather than replacing it. An empty file adds nothing and is not a problem here;
  // callers that need PEM find out with holds_pem.
  out += text.str();
  return std::nullopt;
}

// Looks for the opening marker only and does not parse what follows, so a damaged certificate
// passes here and fails later in the TLS library.
bool holds_pem(std::string_view text, std::string_view label) {
  return text.find("-----BEGIN " + std::string(label)) != std::string_view::npos;
}

// The operating system's store, where OpenSSL's own tools look for it.
void find_system_store(NetworkScratch& scratch) {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  scratch.system_ca_file = file != nullptr && *file != '\0' ? file : "";
  scratch.system_ca_path = dir != nullptr && *dir != '\0' ? dir : "";
  // The usual places are tried only when neither variable is set. With just SSL_CERT_DIR set, no
  // bundle file is searched for. The first existing candidate is taken, while the folder is set
  // without checking that it exists.
  if (file == nullptr && dir == nullptr) {
    for (const char* candidate : {"/etc/ssl/certs/ca-certificates.crt",
                                  "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"}) {
      struct stat st {};
      if (::stat(candidate, &st) == 0) {
        scratch.system_ca_file = candidate;
        break;
      }
    }
    scratch.system_ca_path = "/etc/ssl/certs";
  }
}

// Fills in the host and port that select the client certificate and appear in messages. On failure
// the fields keep their values, so an empty host tells explain_failure that it still has to be
// worked out.
void host_of(const std::string& url, NetworkScratch& scratch) {
  const curl::Api& c = curl::api();
  CURLU* u = c.url();
  if (u == nullptr) return;
  if (c.url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (c.url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      scratch.host = host;
      c.free(host);
    }
    char* port = nullptr;
    if (c.url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      scratch.port = static_cast<std::uint16_t>(std::atoi(port));
      c.free(port);
    }
  }
  c.url_cleanup(u);
  // "[::1]" is kept as "::1", the form client_cert_for compares; host_port puts the brackets back.
  if (scratch.host.size() > 2 && scratch.host.front() == '[')
    scratch.host = scratch.host.substr(1, scratch.host.size() - 2);
}

std::string host_port(const NetworkScratch& s) {
  bool v6 = s.host.find(':') != std::string::npos;
  return (v6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
}

// Looks at the files before libcurl does, so a wrong path or a mixed-up type is reported by file
// name instead of as a general TLS error.
std::optional<NetworkProblem> check_client_cert(const ClientCert& cert) {
  std::string text;
  if (auto bad = read_file("client certificate", cert.cert_file, text)) return bad;
  if (cert.type == CertType::Pem) {
    if (!holds_pem(text, "CERTIFICATE"))
      return problem("client certificate " + cert.cert_file + " holds no PEM certificate",
                     ErrorKind::Parse);
    std::string key_text;
    // Without a separate key file, the certificate file has to hold the key as well, and its text
    // is already loaded.
    const std::string& key_file = cert.key_file.empty() ? cert.cert_file : cert.key_file;
    if (!cert.key_file.empty()) {
      if (auto bad = read_file("client key", key_file, key_text)) return bad;
    } else {
      key_text = text;
    }
    // Searching for the end of the marker accepts the variants alike, for example "RSA PRIVATE
    // KEY-----" and "ENCRYPTED PRIVATE KEY-----".
    if (!holds_pem(key_text, "") || key_text.find("PRIVATE KEY-----") == std::string::npos)
      return problem("client key " + key_file + " holds no PEM private key", ErrorKind::Parse);
  } else if (holds_pem(text, "")) {
    return problem("client certificate " + cert.cert_file +
                       " is PEM text, not a PKCS#12 file (choose the PEM type)",
                   ErrorKind::Parse);
  }
  return std::nullopt;
}

}  // namespace

// Returns nullopt when the settings were applied. Both s and scratch must outlive the transfer:
// scratch.cert points into s.client_certs, and the CA blob is not copied.
std::optional<NetworkProblem> apply_network(CURL* curl, const NetworkSettings& s,
                                            const std::string& url, NetworkScratch& scratch) {
  const curl::Api& c = curl::api();
  CURLcode rc = CURLE_OK;
  // Keeps the first failure and skips the options after it; the end of the function reports it.
  // easy_setopt is variadic, so each value must already have the exact type libcurl expects, hence
  // 0L and the casts to long.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = c.easy_setopt(curl, option, value);
  };
  host_of(url, scratch);

  // libcurl takes one CA blob and ignores a CA file beside it, so the built-in roots, the system's
  // bundle and the extra files go into one blob.
  if (!s.ca_files.empty() || s.trust_system) {
    scratch.ca_blob.assign(reinterpret_cast<const char*>(ca_bundle), ca_bundle_size);
    if (s.trust_system) {
      find_system_store(scratch);
      std::string text;
      // A system without a bundle file may still have its hashed folder.
      if (!scratch.system_ca_file.empty() &&
          !read_file("system CA file", scratch.system_ca_file, text))
        scratch.ca_blob += "\n" + text;
    }
    // Unlike the system bundle, a file the user listed must be readable and hold a certificate, or
    // the send fails.
    for (const std::string& file : s.ca_files) {
      std::string text;
      if (auto bad = read_file("CA file", file, text)) return bad;
      if (!holds_pem(text, "CERTIFICATE"))
        return problem("CA file " + file + " holds no PEM certificate", ErrorKind::Parse);
      // The newline keeps one file's END line apart from the next BEGIN line when a file does not
      // end with a line break.
      scratch.ca_blob += "\n" + text;
    }
    // Taken only after the last append, since growing the string could move its bytes. From here
    // on ca_blob must stay unchanged until the transfer ends.
    curl_blob roots{scratch.ca_blob.data(), scratch.ca_blob.size(), CURL_BLOB_NOCOPY};
    set(CURLOPT_CAINFO_BLOB, &roots);
    set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
  }
  if (s.trust_system) {
    if (!scratch.system_ca_path.empty()) {
      set(CURLOPT_CAPATH, scratch.system_ca_path.c_str());
      set(CURLOPT_PROXY_CAPATH, scratch.system_ca_path.c_str());
    }
  }
  // Comes after the system folder and replaces it, because the option holds a single value.
  if (!s.ca_path.empty()) {
    struct stat st {};
    if (::stat(s.ca_path.c_str(), &st) != 0) {
      int errnum = errno;
      return problem("cannot read CA folder " + s.ca_path + ": " + schema::system_message(errnum),
                     schema::kind_from_errno(errnum));
    }
    if (!S_ISDIR(st.st_mode))
      return problem("CA folder " + s.ca_path + " is not a folder", ErrorKind::NotDirectory);
    set(CURLOPT_CAPATH, s.ca_path.c_str());
    set(CURLOPT_PROXY_CAPATH, s.ca_path.c_str());
  }
  if (!s.verify_tls) {
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
  }

  // Needs the host and port from host_of above. The choice stays in scratch for explain_failure.
  if (!s.client_certs.empty())
    scratch.cert = client_cert_for(s.client_certs, scratch.host, scratch.port);
  if (const ClientCert* cert = scratch.cert) {
    if (auto bad = check_client_cert(*cert)) return bad;
    set(CURLOPT_SSLCERT, cert->cert_file.c_str());
    set(CURLOPT_SSLCERTTYPE, cert->type == CertType::P12 ? "P12" : "PEM");
    // A PKCS#12 file brings its own key, so a key file is passed on for PEM only.
    if (cert->type == CertType::Pem && !cert->key_file.empty()) {
      set(CURLOPT_SSLKEY, cert->key_file.c_str());
      set(CURLOPT_SSLKEYTYPE, "PEM");
    }
    // Always set, even empty: without it OpenSSL would ask for a passphrase on the terminal.
    set(CURLOPT_KEYPASSWD, cert->passphrase.c_str());
  }

  // Http11 adds nothing to what the handle already has. Http2 offers HTTP/2 over TLS only, leaving
  // plain http on 1.1, while prior knowledge speaks HTTP/2 from the first byte.
  switch (s.http_version) {
    case HttpVersion::Http11:
      break;
    case HttpVersion::Http2:
      set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
      break;
    case HttpVersion::Http2PriorKnowledge:
      set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
      break;
  }
  // Zero means no limit from these settings and leaves the option alone.
  if (s.connect_timeout_ms > 0)
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout_ms));
  if (s.total_timeout_ms > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(s.total_timeout_ms));

  if (s.proxy_mode == ProxyMode::Manual && !s.proxy.empty()) {
    std::string scheme = "http";
    if (auto sep = s.proxy.find("://"); sep != std::string::npos)
      scheme = lower_ascii(s.proxy.substr(0, sep));
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h" &&
        scheme != "socks4" && scheme != "socks4a")
      return problem("proxy " + redact_url(s.proxy) + ": the scheme " + scheme +
                         " is not one of http, https, socks5, socks5h, socks4, socks4a",
                     ErrorKind::InvalidRequest);
    // socks proxies are outside the request protocols, but libcurl checks those on the URL only.
  }
  if (rc != CURLE_OK) return problem(c.easy_strerror(rc));
  return std::nullopt;
}

namespace {

// Only text is lowered, so part must be given in lower case.
bool contains(std::string_view text, std::string_view part) {
  return lower_ascii(text).find(part) != std::string::npos;
}

// The issuer named by the top of the server's chain, read from a second handshake that does not
// verify; empty when that is not possible.
std::string unknown_issuer(const std::string& url, const std::string& proxy,
                           const CancelToken& cancel) {
  const curl::Api& c = curl::api();
  // The probe connects without sending a request, because CONNECT_ONLY ends it after the
  // handshake. It carries no client certificate, and its limits let it add up to ten seconds to a
  // failure that has already happened; cancel can cut that short.
  EasyHandle probe;
  if (probe.curl == nullptr) return {};
  auto set = [&](CURLoption option, auto value) { c.easy_setopt(probe.curl, option, value); };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_CONNECT_ONLY, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 0L);
  set(CURLOPT_SSL_VERIFYHOST, 0L);
  set(CURLOPT_CERTINFO, 1L);
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  set(CURLOPT_TIMEOUT_MS, 10000L);
  bool cancelled = false;
  if (perform(probe.curl, cancel, cancelled) != CURLE_OK || cancelled) return {};
  curl_certinfo* info = nullptr;
  if (c.easy_getinfo(probe.curl, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr ||
      info->num_of_certs <= 0)
    return {};
  // The server's own certificate comes first, so the last entry is the top of the chain. The list
  // belongs to the probe handle, which is why the issuer is returned as a copy.
  for (curl_slist* field = info->certinfo[info->num_of_certs - 1]; field != nullptr;
       field = field->next) {
    std::string_view line = field->data;
    if (line.substr(0, 7) == "Issuer:") {
      line.remove_prefix(7);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      return std::string(line);
    }
  }
  return {};
}

// Goes by OpenSSL's verify code first and by the message only when the code says nothing specific.
std::string server_certificate_reason(long verify, std::string_view text, const std::string& url,
                                      const std::string& proxy, const CancelToken& cancel) {
  switch (verify) {
    case 9:  // X509_V_ERR_CERT_NOT_YET_VALID
      return "certificate is not yet valid";
    case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
      return "certificate has expired";
    case 18:  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
    case 19:  // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
    // All four codes mean that the chain leads to no known root, so they share one answer and are
    // the only ones that pay for a second connection.
    case 20:  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21:  // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
    {
      std::string issuer = unknown_issuer(url, proxy, cancel);
      return "unknown issuer: " + (issuer.empty() ? std::string("(not readable)") : issuer);
    }
    case 23:  // X509_V_ERR_CERT_REVOKED
      return "certificate has been revoked";
    default:
      break;
  }
  // A wrong host name may arrive without one of the codes above, so it is recognised by its
  // wording.
  if (contains(text, "subject name") || contains(text, "does not match"))
    return "host name mismatch";
  return std::string(text);
}

}  // namespace

// Gives a clearer message for the failures it recognises. On nullopt the caller falls back to
// libcurl's text.
std::optional<NetworkProblem> explain_failure(CURL* curl, CURLcode rc, std::string_view text,
                                              const NetworkSettings& s,
                                              const NetworkScratch& scratch, const std::string& url,
                                              const std::string& proxy, const CancelToken& cancel) {
  const curl::Api& c = curl::api();
  if (rc == CURLE_OPERATION_TIMEDOUT && (s.connect_timeout_ms > 0 || s.total_timeout_ms > 0)) {
    curl_off_t connected = 0;
    c.easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    // Zero connect time means that no connection was made. With limits of 5000 connect and 30000
    // total this gives "timed out after 5 s (connect time limit)"; with 30000 and 10000 the total
    // runs out first, so the text names 10 s and the total limit.
    bool connecting = s.connect_timeout_ms > 0 && connected == 0 &&
                      (s.total_timeout_ms == 0 || s.connect_timeout_ms <= s.total_timeout_ms);
    std::uint64_t limit = connecting ? s.connect_timeout_ms : s.total_timeout_ms;
    if (limit == 0) limit = s.connect_timeout_ms;
    return problem(std::string("timed out after ") + seconds_text(limit) +
                       (connecting ? " (connect time limit)" : " (total time limit)"),
                   ErrorKind::Timeout);
  }
  NetworkScratch named = scratch;
  // The host is still empty when send skipped apply_network for default settings.
  if (named.host.empty()) host_of(url, named);
  const std::string where = host_port(named);
  if (rc == CURLE_PEER_FAILED_VERIFICATION) {
    long verify = 0;
    c.easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
    return problem("the certificate of " + where + " is not trusted: " +
                   server_certificate_reason(verify, text, url, proxy, cancel));
  }
  const ClientCert* cert = scratch.cert;
  if (rc == CURLE_SSL_CERTPROBLEM && cert != nullptr) {
    if (cert->type == CertType::P12) {
      // A failed MAC check cannot tell a wrong passphrase from a damaged file, so the message
      // names both.
      if (contains(text, "mac verify") || contains(text, "password"))
        return problem("client certificate " + cert->cert_file +
                       ": wrong passphrase, or not a PKCS#12 file");
      return problem("client certificate " + cert->cert_file + ": not a readable PKCS#12 file (" +
                     std::string(text) + ")");
    }
    const std::string& key = cert->key_file.empty() ? cert->cert_file : cert->key_file;
    if (contains(text, "private key")) {
      // The key is read again just to see whether it is encrypted, as only then can the passphrase
      // be the cause. If reading fails, key_text stays empty and the mismatch message is used.
      std::string key_text;
      read_file("client key", key, key_text);
      if (key_text.find("ENCRYPTED") != std::string::npos)
        return problem("client key " + key +
                       ": wrong passphrase, or the key does not match the certificate " +
                       cert->cert_file);
      return problem("client key " + key + " does not match the certificate " + cert->cert_file);
    }
    return problem("client certificate " + cert->cert_file + ": " + std::string(text));
  }
  // The server's refusal comes as a TLS alert.
  if (contains(text, "alert")) {
    // With no certificate chosen, these alerts are taken as the server asking for one; other
    // alerts fall through to nullopt.
    if (cert == nullptr &&
        (contains(text, "certificate required") || contains(text, "handshake failure") ||
         contains(text, "bad certificate")))
      return problem(where + " asks for a client certificate, and none is set for it (" +
                     std::string(text) + ")");
    if (cert != nullptr) {
      std::string reason = contains(text, "certificate expired") ? "certificate has expired"
                           : contains(text, "unknown ca")        ? "unknown issuer"
                                                                 : std::string(text);
      return problem(where + " refused the client certificate " + cert->cert_file + ": " + reason);
    }
  }
  return std::nullopt;
}

// Unlisted values give "1.1", including the 0 that remains when libcurl has no version to report.
std::string http_version_of(CURL* curl) {
  long version = 0;
  curl::api().easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
  switch (version) {
    case CURL_HTTP_VERSION_1_0:
      return "1.0";
    case CURL_HTTP_VERSION_2_0:
      return "2";
    case CURL_HTTP_VERSION_3:
      return "3";
    default:
      return "1.1";
  }
}

}  // namespace detail
}  // namespace corvane::engine
