// Trust, client certificates, proxies, HTTP/2 and time limits, against real servers on loopback.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "corvane/engine/engine.hpp"
#include "support/loopback_server.hpp"
#include "support/network_servers.hpp"

namespace corvane::engine {
namespace {

using testing::LoopbackServer;
using testing::pki_file;
using testing::RecordedRequest;
using testing::Reply;

schema::Request get(std::string url) {
  schema::Request r;
  r.url = std::move(url);
  return r;
}

SendResult send_with(const NetworkSettings& settings, const std::string& url) {
  HttpClient client;
  client.set_network(settings);
  return client.send(get(url));
}

std::string https(std::uint16_t port, const std::string& host = "localhost") {
  return "https://" + host + ":" + std::to_string(port) + "/";
}

NetworkSettings trusting_test_ca() {
  NetworkSettings s;
  s.ca_files = {pki_file("ca.pem")};
  return s;
}

#define ASSERT_SERVING(server) ASSERT_TRUE((server).ready()) << (server).why()

TEST(HttpTrust, ServerCertificatesAcceptedOrRefusedWithHostAndReason) {
  struct Case {
    const char* server;
    std::function<void(NetworkSettings&)> settings;
    const char* error;  // nullptr: the send succeeds
  };
  auto trust_ca = [](NetworkSettings& s) { s.ca_files = {pki_file("ca.pem")}; };
  const std::vector<Case> cases = {
      {"server", trust_ca, nullptr},
      {"server", [](NetworkSettings&) {}, "is not trusted: unknown issuer: CN = Corvane Test CA"},
      {"expired", trust_ca, "is not trusted: certificate has expired"},
      {"wronghost", trust_ca, "is not trusted: host name mismatch"},
      {"stranger", trust_ca, "is not trusted: unknown issuer: CN = Stranger Test CA"},
      // A bundle of several CAs trusts each of them.
      {"stranger",
       [](NetworkSettings& s) {
         s.ca_files = {pki_file("ca.pem"), pki_file("stranger-ca.pem")};
       },
       nullptr},
      {"expired", [](NetworkSettings& s) { s.verify_tls = false; }, nullptr},
      {"wronghost", [](NetworkSettings& s) { s.verify_tls = false; }, nullptr},
  };
  for (const Case& c : cases) {
    testing::TlsServer server(c.server);
    ASSERT_SERVING(server);
    NetworkSettings settings;
    c.settings(settings);
    auto res = send_with(settings, https(server.port()));
    if (c.error == nullptr) {
      ASSERT_TRUE(res.ok()) << c.server << ": " << res.error().text();
      EXPECT_EQ(res->status, 200) << c.server;
      continue;
    }
    ASSERT_FALSE(res.ok()) << c.server;
    EXPECT_EQ(res.error().error_kind(), schema::ErrorKind::Network);
    const std::string text = res.error().text();
    EXPECT_NE(
        text.find("the certificate of localhost:" + std::to_string(server.port()) + " " + c.error),
        std::string::npos)
        << text;
  }
}

TEST(HttpTrust, SystemStoreIsTrustedOnlyWhenAsked) {
  testing::TlsServer server("server");
  ASSERT_SERVING(server);
  // OpenSSL's own variables name the system store; the test points them at the test CA.
  ::setenv("SSL_CERT_FILE", pki_file("ca.pem").c_str(), 1);
  NetworkSettings system;
  system.trust_system = true;
  auto trusted = send_with(system, https(server.port()));
  auto refused = send_with(NetworkSettings{}, https(server.port()));
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_TRUE(trusted.ok()) << trusted.error().text();
  EXPECT_FALSE(refused.ok());
}

TEST(HttpTrust, CaFilesThatCannotBeUsedNameTheFile) {
  struct Case {
    std::string file;
    std::string error;
    schema::ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/ca.pem", "cannot read CA file /nonexistent/ca.pem: No such file or directory",
       schema::ErrorKind::NotFound},
      {pki_file("garbage.pem"), "CA file " + pki_file("garbage.pem") + " holds no PEM certificate",
       schema::ErrorKind::Parse},
      {testing::test_pki(), "cannot read CA file " + testing::test_pki(),
       schema::ErrorKind::NotRegularFile},
  };
  LoopbackServer origin([](const RecordedRequest&) { return Reply::http(200); });
  for (const Case& c : cases) {
    NetworkSettings s;
    s.ca_files = {c.file};
    auto res = send_with(s, origin.url("/"));
    ASSERT_FALSE(res.ok()) << c.file;
    EXPECT_NE(res.error().text().find(c.error), std::string::npos) << res.error().text();
    EXPECT_EQ(res.error().error_kind(), c.kind) << c.file;
  }
  EXPECT_EQ(origin.connection_count(), 0u);  // refused before anything is sent
}

TEST(HttpClientCertificate, MutualTlsWithEachKindOfCertificateAndItsErrors) {
  testing::TlsServer server("server", /*require_client_cert=*/true);
  ASSERT_SERVING(server);
  const std::string where = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* what;
    std::vector<ClientCert> certs;
    std::string error;  // empty: the send succeeds
  };
  auto pem = [&](const std::string& cert, const std::string& key, const std::string& pass = {},
                 const std::string& host = "127.0.0.1") {
    return ClientCert{host, pki_file(cert), key.empty() ? "" : pki_file(key), CertType::Pem, pass};
  };
  auto p12 = [&](const std::string& pass) {
    return ClientCert{"127.0.0.1", pki_file("client.p12"), "", CertType::P12, pass};
  };
  const std::vector<Case> cases = {
      {"PEM", {pem("client.pem", "client.key")}, ""},
      {"encrypted key", {pem("client.pem", "client-enc.key", "client-pass")}, ""},
      {"PKCS#12", {p12("p12-pass")}, ""},
      {"pattern with port", {pem("client.pem", "client.key", "", where)}, ""},
      {"first match wins",
       {pem("client.pem", "client.key", "", "*.example.com"),
        pem("client.pem", "client.key", "", "127.0.0.1"), pem("garbage.pem", "")},
       ""},
      {"none", {}, where + " asks for a client certificate, and none is set for it"},
      {"other host only",
       {pem("client.pem", "client.key", "", "api.example.com")},
       where + " asks for a client certificate, and none is set for it"},
      {"other port only",
       {pem("client.pem", "client.key", "", "127.0.0.1:1")},
       where + " asks for a client certificate"},
      {"wrong passphrase",
       {pem("client.pem", "client-enc.key", "not-it")},
       "client key " + pki_file("client-enc.key") + ": wrong passphrase"},
      {"no passphrase for an encrypted key",
       {pem("client.pem", "client-enc.key")},
       "client key " + pki_file("client-enc.key") + ": wrong passphrase"},
      {"mismatched key",
       {pem("client.pem", "other.key")},
       "client key " + pki_file("other.key") + " does not match the certificate " +
           pki_file("client.pem")},
      {"PKCS#12 wrong passphrase",
       {p12("nope")},
       "client certificate " + pki_file("client.p12") + ": wrong passphrase"},
      {"PEM given as PKCS#12",
       {ClientCert{"127.0.0.1", pki_file("client.pem"), "", CertType::P12, ""}},
       "client certificate " + pki_file("client.pem") + " is PEM text, not a PKCS#12 file"},
      {"garbage PEM",
       {pem("garbage.pem", "client.key")},
       "client certificate " + pki_file("garbage.pem") + " holds no PEM certificate"},
      {"garbage key",
       {pem("client.pem", "garbage.pem")},
       "client key " + pki_file("garbage.pem") + " holds no PEM private key"},
      {"unreadable file",
       {ClientCert{"127.0.0.1", "/nonexistent/client.pem", "", CertType::Pem, ""}},
       "cannot read client certificate /nonexistent/client.pem: No such file or directory"},
      {"expired certificate",
       {pem("client-expired.pem", "client.key")},
       where + " refused the client certificate " + pki_file("client-expired.pem") +
           ": certificate has expired"},
  };
  for (const Case& c : cases) {
    NetworkSettings s = trusting_test_ca();
    s.client_certs = c.certs;
    auto res = send_with(s, https(server.port(), "127.0.0.1"));
    if (c.error.empty()) {
      ASSERT_TRUE(res.ok()) << c.what << ": " << res.error().text();
      EXPECT_EQ(res->status, 200) << c.what;
      continue;
    }
    ASSERT_FALSE(res.ok()) << c.what;
    EXPECT_NE(res.error().text().find(c.error), std::string::npos)
        << c.what << ": " << res.error().text();
  }
}

TEST(HttpClientCertificate, HostPatterns) {
  const std::vector<ClientCert> certs = {{"api.example.com:8443", "a", "", CertType::Pem, ""},
                                         {"*.example.com", "b", "", CertType::Pem, ""},
                                         {"[::1]:9000", "c", "", CertType::Pem, ""},
                                         {"Example.ORG", "d", "", CertType::Pem, ""}};
  struct Case {
    const char* host;
    std::uint16_t port;
    const char* cert;  // nullptr: none
  };
  for (const Case& c : std::vector<Case>{{"api.example.com", 8443, "a"},
                                         {"api.example.com", 443, "b"},
                                         {"deep.api.example.com", 443, "b"},
                                         {"example.com", 443, nullptr},
                                         {"badexample.com", 443, nullptr},
                                         {"::1", 9000, "c"},
                                         {"::1", 9001, nullptr},
                                         {"example.org", 80, "d"}}) {
    const ClientCert* found = client_cert_for(certs, c.host, c.port);
    if (c.cert == nullptr) {
      EXPECT_EQ(found, nullptr) << c.host << ":" << c.port;
    } else {
      ASSERT_NE(found, nullptr) << c.host << ":" << c.port;
      EXPECT_EQ(found->cert_file, c.cert) << c.host << ":" << c.port;
    }
  }
}

Reply echo_via(const RecordedRequest& r) {
  std::string via;
  for (const auto& line : r.header_lines()) {
    if (testing::lower_copy(line).rfind("via:", 0) == 0) via = line;
  }
  return Reply::http(200, {}, via.empty() ? "direct" : via);
}

TEST(HttpProxySettings, ManualProxyForHttpAndForHttpsThroughConnect) {
  testing::Tinyproxy proxy;
  ASSERT_SERVING(proxy);
  LoopbackServer origin(echo_via);
  NetworkSettings s = trusting_test_ca();
  s.proxy_mode = ProxyMode::Manual;
  s.proxy = proxy.url();
  auto plain = send_with(s, origin.url("/"));
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_NE(plain->body.find("tinyproxy"), std::string::npos) << plain->body;

  // The tunnel keeps the CA files: the custom CA is still trusted behind the proxy.
  testing::TlsServer tls("server");
  ASSERT_SERVING(tls);
  auto tunnelled = send_with(s, https(tls.port()));
  ASSERT_TRUE(tunnelled.ok()) << tunnelled.error().text();
  EXPECT_EQ(tunnelled->status, 200);

  // The no-proxy list sends those hosts direct.
  s.no_proxy = "example.com,127.0.0.1";
  auto direct = send_with(s, origin.url("/"));
  ASSERT_TRUE(direct.ok()) << direct.error().text();
  EXPECT_EQ(direct->body, "direct");
}

TEST(HttpProxySettings, CredentialsGoToTheProxyAndNeverIntoMessages) {
  testing::Tinyproxy proxy("alice", "s3cret-word");
  ASSERT_SERVING(proxy);
  LoopbackServer origin(echo_via);
  testing::TlsServer tls("server");
  ASSERT_SERVING(tls);
  auto with = [&](const std::string& password) {
    NetworkSettings s = trusting_test_ca();
    s.proxy_mode = ProxyMode::Manual;
    s.proxy = "http://alice:" + password + "@127.0.0.1:" + std::to_string(proxy.port());
    return s;
  };
  auto ok = send_with(with("s3cret-word"), origin.url("/"));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_NE(ok->body.find("tinyproxy"), std::string::npos);
  auto tunnel = send_with(with("s3cret-word"), https(tls.port()));
  ASSERT_TRUE(tunnel.ok()) << tunnel.error().text();

  auto refused = send_with(with("wrong-word"), https(tls.port()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text().find("wrong-word"), std::string::npos) << refused.error().text();
  NetworkSettings bad_scheme;
  bad_scheme.proxy_mode = ProxyMode::Manual;
  bad_scheme.proxy = "ftp://alice:s3cret-word@127.0.0.1:1";
  auto refused_scheme = send_with(bad_scheme, origin.url("/"));
  ASSERT_FALSE(refused_scheme.ok());
  EXPECT_NE(refused_scheme.error().text().find("proxy ftp://alice:***@127.0.0.1:1: the scheme ftp"),
            std::string::npos)
      << refused_scheme.error().text();
  EXPECT_EQ(refused_scheme.error().error_kind(), schema::ErrorKind::InvalidRequest);
}

TEST(HttpProxySettings, NoneIgnoresTheEnvironmentAndSystemFollowsIt) {
  LoopbackServer env_proxy([](const RecordedRequest&) { return Reply::http(200, {}, "via env"); });
  LoopbackServer origin(echo_via);
  ::setenv("HTTP_PROXY", env_proxy.url("").c_str(), 1);
  NetworkSettings none;
  none.proxy_mode = ProxyMode::None;
  auto direct = send_with(none, origin.url("/"));
  auto proxied = send_with(NetworkSettings{}, origin.url("/"));
  ::unsetenv("HTTP_PROXY");
  ASSERT_TRUE(direct.ok() && proxied.ok());
  EXPECT_EQ(direct->body, "direct");
  EXPECT_EQ(proxied->body, "via env");
}

TEST(HttpProxySettings, RedactUrl) {
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"http://u:p@h:1", "http://u:***@h:1"},
           {"socks5h://user:pa:ss@proxy/", "socks5h://user:***@proxy/"},
           {"http://u@h:1", "http://u@h:1"},
           {"http://h:1/a@b", "http://h:1/a@b"},
           {"u:p@h", "u:***@h"}}) {
    EXPECT_EQ(redact_url(in), out);
  }
}

TEST(HttpVersions, Http2WhenTheServerOffersItAndOnlyWhenAsked) {
  testing::Nghttpd h2(true);
  ASSERT_SERVING(h2);
  testing::Nghttpd h2c(false);
  ASSERT_SERVING(h2c);
  NetworkSettings s = trusting_test_ca();
  s.http_version = HttpVersion::Http2;
  auto over_tls = send_with(s, https(h2.port()) + "hello");
  ASSERT_TRUE(over_tls.ok()) << over_tls.error().text();
  EXPECT_EQ(over_tls->http_version, "2");
  EXPECT_EQ(over_tls->body, "hello from h2");
  // The default speaks HTTP/1.1 only, which this server does not.
  EXPECT_FALSE(send_with(trusting_test_ca(), https(h2.port()) + "hello").ok());

  NetworkSettings prior;
  prior.http_version = HttpVersion::Http2PriorKnowledge;
  auto cleartext = send_with(prior, "http://127.0.0.1:" + std::to_string(h2c.port()) + "/hello");
  ASSERT_TRUE(cleartext.ok()) << cleartext.error().text();
  EXPECT_EQ(cleartext->http_version, "2");

  // Without prior knowledge a cleartext request stays HTTP/1.1, byte for byte the default one.
  LoopbackServer origin([](const RecordedRequest&) { return Reply::http(200, {}, "one"); });
  auto h1 = send_with(s, origin.url("/x"));
  auto plain = send_with(NetworkSettings{}, origin.url("/x"));
  ASSERT_TRUE(h1.ok() && plain.ok());
  EXPECT_EQ(h1->http_version, "1.1");
  ASSERT_EQ(origin.requests().size(), 2u);
  EXPECT_EQ(origin.requests()[0].raw, origin.requests()[1].raw);
}

TEST(HttpTimeLimits, EachLimitEndsTheSendAsATimeout) {
  LoopbackServer silent([](const RecordedRequest&) { return Reply::hang_forever(); });
  // A listening socket whose queue is full: connecting to it never completes.
  int full = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(full, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(full, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> queued;
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    queued.push_back(fd);
  }
  const std::string unconnectable =
      "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  struct Case {
    std::uint64_t connect_ms, total_ms;
    std::string url, error;
  };
  const std::vector<Case> cases = {
      {0, 300, silent.url("/"), "timed out after 0.3 s (total time limit)"},
      {2000, 300, silent.url("/"), "timed out after 0.3 s (total time limit)"},
      {300, 0, unconnectable, "timed out after 0.3 s (connect time limit)"},
      {1000, 5000, unconnectable, "timed out after 1 s (connect time limit)"},
  };
  for (const Case& c : cases) {
    NetworkSettings s;
    s.connect_timeout_ms = c.connect_ms;
    s.total_timeout_ms = c.total_ms;
    auto res = send_with(s, c.url);
    ASSERT_FALSE(res.ok()) << c.error;
    EXPECT_EQ(res.error().error_kind(), schema::ErrorKind::Timeout) << res.error().text();
    EXPECT_NE(res.error().text().find(c.error), std::string::npos) << res.error().text();
  }
  for (int fd : queued) ::close(fd);
  ::close(full);
}

}  // namespace
}  // namespace corvane::engine
