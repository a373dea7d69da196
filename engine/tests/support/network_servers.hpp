#pragma once

// Real servers for the network tests, each a Debian program run by the test on loopback: openssl
// s_server for TLS, tinyproxy, nghttpd. The certificates come from tests/tls/make-test-pki.sh, made
// once per test program in a fresh folder. A missing tool fails the test that needs it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::testing {

// The folder of the test certificates (see make-test-pki.sh for its files); empty when they could
// not be made.
const std::string& test_pki();
std::string pki_file(const std::string& name);

// A free port on 127.0.0.1 at the time of the call.
std::uint16_t free_port();

// A program that serves on a loopback port until the object goes away (SIGTERM, then waited for).
class ServerProcess {
 public:
  // The command line for a free port (argv[0] is looked up on PATH); ready() once the port
  // accepts connections (at most 10 s). The folder, if any, is removed at the end.
  using CommandFor = std::function<std::vector<std::string>(std::uint16_t port, std::string& dir)>;
  explicit ServerProcess(const CommandFor& command);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  const std::string& why() const { return why_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string dir_;
  bool ready_ = false;
  std::string why_;
};

// openssl s_server -www with this certificate and key from the test PKI ("server", "expired"...);
// with require_client_cert it refuses clients without a certificate from the test CA.
class TlsServer : public ServerProcess {
 public:
  explicit TlsServer(const std::string& name, bool require_client_cert = false);
};

// tinyproxy on loopback; with a user it asks for Basic credentials.
class Tinyproxy : public ServerProcess {
 public:
  explicit Tinyproxy(const std::string& user = {}, const std::string& password = {});
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
};

// nghttpd serving a folder holding "hello" (text "hello from h2"); over TLS with the test server
// certificate, or cleartext HTTP/2 only (prior knowledge).
class Nghttpd : public ServerProcess {
 public:
  explicit Nghttpd(bool tls);
};

}  // namespace corvane::testing
