/*
 * Turns the optional "network" argument of a command into engine settings. decode_network fetches
 * the map, refuses unknown keys and then reads the options one after another, passing client
 * certificates to decode_cert and texts with a fixed set of values to choice. The helpers hand
 * back a value or an error, and the first error ends the decoding, so a caller gets complete
 * settings or none. No state is kept between calls.
 */
#include "commands/network.hpp"

#include <array>
#include <string_view>

namespace corvane::desktop::commands {

using schema::err;

namespace {

// A key that decode_network reads must also stand here, or it is refused before its value is
// looked at. The count has to match the list: with a larger one the spare elements would be empty
// texts, and a key "" would pass.
constexpr std::array<std::string_view, 11> kKeys = {
    "trustSystem", "caFiles", "caPath",      "verifyTls",        "clientCerts", "proxy",
    "proxyUrl",    "noProxy", "httpVersion", "connectTimeoutMs", "timeoutMs"};
constexpr std::array<std::string_view, 5> kCertKeys = {"host", "certFile", "keyFile", "certType",
                                                       "passphrase"};

// Returns the first key of object, in the order the map holds its members, that is not in known.
// The comparison is exact, so "ProxyUrl" is refused where "proxyUrl" is accepted. The caller must
// have checked that object is a map.
template <std::size_t N>
std::optional<std::string> unknown_key(const Json& object,
                                       const std::array<std::string_view, N>& known) {
  for (const auto& m : object.as_object()) {
    bool found = false;
    for (std::string_view k : known) found = found || k == m.key;
    if (!found) return m.key;
  }
  return std::nullopt;
}

// One of the texts, as the index of its enumeration value.
schema::Result<std::size_t> choice(const Args& a, std::string_view key,
                                   std::initializer_list<std::string_view> texts,
                                   std::size_t fallback) {
  auto v = a.optional_string(key);
  if (!v) return err(std::move(v.error()));
  // The result carries the type check and the optional inside it tells whether a text was given,
  // hence the double dereference below.
  if (!*v) return fallback;
  std::size_t i = 0;
  std::string expected;
  for (std::string_view t : texts) {
    if (**v == t) return i;
    // i is both the index returned on a match and the test for the first text, which takes no
    // comma. For "pem" and "p12" the list reads "pem", "p12".
    expected += (i++ == 0 ? "\"" : ", \"") + std::string(t) + "\"";
  }
  return err(a.invalid(key, "unknown value \"" + **v + "\", expected one of " + expected));
}

schema::Result<engine::ClientCert> decode_cert(const Json& entry) {
  Args c("network.clientCerts", entry);
  if (auto k = unknown_key(entry, kCertKeys)) return err(c.invalid(*k, "unknown key"));
  engine::ClientCert out;
  auto host = c.string("host");
  if (!host) return err(std::move(host.error()));
  auto cert = c.string("certFile");
  if (!cert) return err(std::move(cert.error()));
  auto key = c.optional_string("keyFile");
  if (!key) return err(std::move(key.error()));
  auto type = choice(c, "certType", {"pem", "p12"}, 0);
  if (!type) return err(std::move(type.error()));
  auto passphrase = c.optional_string("passphrase");
  if (!passphrase) return err(std::move(passphrase.error()));
  out.host = std::move(*host);
  out.cert_file = std::move(*cert);
  // An absent key file and an empty one look the same to the engine; the same holds for the
  // passphrase.
  out.key_file = key->value_or("");
  out.type = *type == 1 ? engine::CertType::P12 : engine::CertType::Pem;
  out.passphrase = passphrase->value_or("");
  return out;
}

// Milliseconds, 0 (or absent) for no limit.
schema::Result<std::uint64_t> limit(const Args& a, std::string_view key) {
  const Json* v = a.optional(key);
  // A number equal to zero is answered here and does not reach optional_count.
  if (v != nullptr && v->is_number() && v->to_double() == 0) return std::uint64_t{0};
  return a.optional_count(key, 0);
}

}  // namespace

schema::Result<engine::NetworkSettings> decode_network(const Args& args) {
  engine::NetworkSettings s;
  auto found = args.optional("network", &Json::is_object, "a map or null");
  if (!found) return err(std::move(found.error()));
  if (*found == nullptr) return s;
  const Json& object = **found;
  Args a("network", object);
  if (auto k = unknown_key(object, kKeys)) return err(a.invalid(*k, "unknown key"));

  auto trust_system = a.optional_bool("trustSystem");
  if (!trust_system) return err(std::move(trust_system.error()));
  s.trust_system = trust_system->value_or(false);
  auto ca_files = a.optional_strings("caFiles");
  if (!ca_files) return err(std::move(ca_files.error()));
  s.ca_files = std::move(*ca_files);
  auto ca_path = a.optional_string("caPath");
  if (!ca_path) return err(std::move(ca_path.error()));
  s.ca_path = ca_path->value_or("");
  auto verify = a.optional_bool("verifyTls");
  if (!verify) return err(std::move(verify.error()));
  s.verify_tls = verify->value_or(true);

  auto certs = a.optional("clientCerts", &Json::is_array, "an array of maps");
  if (!certs) return err(std::move(certs.error()));
  if (*certs != nullptr) {
    for (const Json& entry : (*certs)->as_array()) {
      // Checked before decode_cert, which starts by walking the entry as a map. One bad entry
      // refuses the whole argument instead of being skipped.
      if (!entry.is_object())
        return err(a.invalid("clientCerts", "invalid type: " + std::string(entry.type_name()) +
                                                " in the array, expected a map"));
      auto cert = decode_cert(entry);
      if (!cert) return err(std::move(cert.error()));
      s.client_certs.push_back(std::move(*cert));
    }
  }

  auto mode = choice(a, "proxy", {"system", "none", "manual"}, 0);
  if (!mode) return err(std::move(mode.error()));
  // The cast relies on the enumeration having the order of the texts above: "manual" is index 2. A
  // mode added in one place must be added at the same position in the other.
  s.proxy_mode = static_cast<engine::ProxyMode>(*mode);
  auto proxy_url = a.optional_string("proxyUrl");
  if (!proxy_url) return err(std::move(proxy_url.error()));
  s.proxy = proxy_url->value_or("");
  auto no_proxy = a.optional_string("noProxy");
  if (!no_proxy) return err(std::move(no_proxy.error()));
  s.no_proxy = no_proxy->value_or("");
  // An empty URL counts as a missing one. In the other modes a URL is accepted and stored all the
  // same.
  if (s.proxy_mode == engine::ProxyMode::Manual && s.proxy.empty())
    return err(a.invalid("proxyUrl", "a manual proxy needs its URL"));

  auto version = choice(a, "httpVersion", {"1.1", "2", "2-prior-knowledge"}, 0);
  if (!version) return err(std::move(version.error()));
  s.http_version = static_cast<engine::HttpVersion>(*version);
  auto connect = limit(a, "connectTimeoutMs");
  if (!connect) return err(std::move(connect.error()));
  s.connect_timeout_ms = *connect;
  auto total = limit(a, "timeoutMs");
  if (!total) return err(std::move(total.error()));
  s.total_timeout_ms = *total;
  return s;
}

}  // namespace corvane::desktop::commands
