// Proxies and TLS: what the client takes from its surroundings.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "corvane/engine/engine.hpp"
#include "support/loopback_server.hpp"

namespace corvane::engine {
namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

schema::Request get(std::string url) {
  schema::Request r;
  r.url = std::move(url);
  return r;
}

// Sets environment variables for one test and removes them afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> vars)
      : vars_(std::move(vars)) {
    for (const auto& [name, value] : vars_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : vars_) ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

Reply proxied(const RecordedRequest&) { return Reply::http(200, {}, "via proxy"); }

TEST(HttpProxy, TakenFromEitherCaseOfTheVariables) {
  for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    LoopbackServer proxy(proxied);
    ScopedEnv env({{variable, proxy.url("")}});
    auto res = HttpClient{}.send(get("http://service.invalid/items?x=1"));
    ASSERT_TRUE(res.ok()) << variable << ": " << res.error().text();
    EXPECT_EQ(res->body, "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u) << variable;
    EXPECT_EQ(proxy.requests()[0].target, "http://service.invalid/items?x=1") << variable;
  }
}

TEST(HttpProxy, HttpsGoesThroughHttpsProxyAsATunnel) {
  LoopbackServer proxy([](const RecordedRequest&) {
    return Reply{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"};
  });
  LoopbackServer plain_proxy(proxied);
  ScopedEnv env({{"HTTPS_PROXY", proxy.url("")}, {"HTTP_PROXY", plain_proxy.url("")}});
  auto res = HttpClient{}.send(get("https://service.invalid/secure"));
  EXPECT_FALSE(res.ok());  // the tunnel was refused
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.requests()[0].target, "service.invalid:443");
  EXPECT_EQ(plain_proxy.connection_count(), 0u);
}

TEST(HttpProxy, NoProxyListIsHonoured) {
  LoopbackServer proxy(proxied);
  LoopbackServer origin([](const RecordedRequest&) { return Reply::http(200, {}, "direct"); });
  for (const char* variable : {"NO_PROXY", "no_proxy"}) {
    ScopedEnv env({{"HTTP_PROXY", proxy.url("")}, {variable, "localhost,127.0.0.1"}});
    auto res = HttpClient{}.send(get(origin.url("/")));
    ASSERT_TRUE(res.ok()) << res.error().text();
    EXPECT_EQ(res->body, "direct");
  }
  EXPECT_EQ(proxy.connection_count(), 0u);
}

TEST(HttpProxy, NoVariablesNoProxy) {
  LoopbackServer origin([](const RecordedRequest&) { return Reply::http(200, {}, "direct"); });
  auto res = HttpClient{}.send(get(origin.url("/")));
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->body, "direct");
}

// A TLS server with a self-signed certificate, run by the openssl command-line tool.
class SelfSignedServer {
 public:
  SelfSignedServer() {
    dir_ = std::filesystem::temp_directory_path() / ("corvane-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string key = (dir_ / "key.pem").string();
    std::string cert = (dir_ / "cert.pem").string();
    std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    {
      LoopbackServer probe([](const RecordedRequest&) { return Reply::http(200); });
      port_ = probe.port();
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string accept = std::to_string(port_);
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(),
               "-cert", cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until it listens.
    for (int i = 0; i < 100 && !ready_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::string probe = "openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                          " </dev/null >/dev/null 2>&1";
      ready_ = std::system(probe.c_str()) == 0;
    }
  }
  ~SelfSignedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(HttpTls, ACertificateOutsideTheBuiltInRootsIsRefused) {
  SelfSignedServer server;
  if (!server.ready()) GTEST_SKIP() << "openssl s_server is not available";
  for (std::string host : {"localhost", "127.0.0.1"}) {
    auto res =
        HttpClient{}.send(get("https://" + host + ":" + std::to_string(server.port()) + "/"));
    ASSERT_FALSE(res.ok()) << host;
    EXPECT_EQ(res.error().kind, EngineError::Kind::RequestFailed);
    EXPECT_NE(res.error().text().find("certificate"), std::string::npos) << res.error().text();
  }
  // The system's CA settings do not widen trust: pointing libcurl's variables elsewhere changes
  // nothing.
  ScopedEnv env({{"CURL_CA_BUNDLE", "/nonexistent"}, {"SSL_CERT_FILE", "/nonexistent"}});
  EXPECT_FALSE(
      HttpClient{}.send(get("https://localhost:" + std::to_string(server.port()) + "/")).ok());
}

}  // namespace
}  // namespace corvane::engine
