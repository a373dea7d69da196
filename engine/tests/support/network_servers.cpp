/*
 * Starts real server programs (openssl s_server, tinyproxy, nghttpd) as child processes for
 * network tests. ServerProcess picks a port, asks the derived class's callback for a command line,
 * forks and then tries to connect until the server accepts; the callback may also name a scratch
 * directory, which the destructor removes. If the start fails, ready_ is not set and why_ holds
 * the reason. The TLS servers share one set of certificates, made by a script on first use.
 */
#include "support/network_servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef CORVANE_TEST_PKI_SCRIPT
#error "CORVANE_TEST_PKI_SCRIPT names tests/tls/make-test-pki.sh"
#endif

namespace corvane::testing {

namespace {

std::string scratch_dir(const std::string& what) {
  // The process id in the name keeps test programs that run at the same time apart.
  auto dir = std::filesystem::temp_directory_path() /
             ("corvane-" + what + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

struct Pki {
  std::string dir;
  Pki() {
    std::string folder = scratch_dir("pki");
    std::string make = std::string("bash ") + CORVANE_TEST_PKI_SCRIPT + " " + folder;
    // dir stays empty when the script fails, and that is how the servers below learn that there
    // are no certificates.
    if (std::system(make.c_str()) == 0) dir = folder;
  }
  ~Pki() {
    // The error_code form of remove_all reports errors without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

// Tries a real connection and closes it at once; success means that the server is listening.
bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

const std::string& test_pki() {
  // Made on the first call, once even with several threads, and removed when the program exits.
  static Pki pki;
  return pki.dir;
}

std::string pki_file(const std::string& name) { return test_pki() + "/" + name; }

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The socket is already closed here, so that the server can bind the port itself.
  return ntohs(addr.sin_port);
}

ServerProcess::ServerProcess(const CommandFor& command) : port_(free_port()) {
  // The callback gets dir_ by reference and may fill it in. An empty command line means that the
  // certificates are missing, and nothing is started.
  std::vector<std::string> argv = command(port_, dir_);
  if (argv.empty()) {
    why_ = "the test certificates could not be made (is openssl installed?)";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // Ends with the test program even if it dies without stopping the server.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Keeps the server's output out of the test output.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    // execvp needs a null pointer at the end of the list and returns only on failure. The child
    // then leaves through _exit, which skips the destructors of static objects; otherwise it would
    // delete the certificate directory that the parent still uses.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // Up to 200 tries with 50 ms between them, so about 10 seconds.
  for (int i = 0; i < 200 && !ready_; ++i) {
    int status = 0;
    // Notices a server that has already ended, for example with 127 when the program was not
    // found, instead of waiting out all tries. The child is reaped by this call, so pid_ is reset
    // and the destructor does not signal a number that may belong to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why_ = argv[0] + " ended at once (exit " + std::to_string(WEXITSTATUS(status)) +
             (WEXITSTATUS(status) == 127 ? ": not installed? see DEB_PACKAGES" : "") + ")";
      return;
    }
    ready_ = accepts(port_);
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ready_) why_ = argv[0] + " does not listen on port " + std::to_string(port_);
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

namespace {

std::vector<std::string> s_server(const std::string& name, bool require_client_cert,
                                  std::uint16_t port) {
  std::vector<std::string> argv = {"openssl", "s_server",
                                   "-quiet",  "-www",
                                   "-accept", std::to_string(port),
                                   "-cert",   pki_file(name + ".pem"),
                                   "-key",    pki_file(name + ".key")};
  if (require_client_cert) {
    // -CAfile has to be last here, because the path pushed next is its value. -Verify demands a
    // client certificate, and -verify_return_error makes a failed check end the handshake.
    for (const char* a : {"-Verify", "1", "-verify_return_error", "-CAfile"}) argv.push_back(a);
    argv.push_back(pki_file("ca.pem"));
  }
  return argv;
}

}  // namespace

TlsServer::TlsServer(const std::string& name, bool require_client_cert)
    : ServerProcess([&](std::uint16_t port, std::string&) {
        // Asks for the certificates first; an empty list makes the base constructor report that
        // they are missing.
        return test_pki().empty() ? std::vector<std::string>{}
                                  : s_server(name, require_client_cert, port);
      }) {}

Tinyproxy::Tinyproxy(const std::string& user, const std::string& password)
    : ServerProcess([&](std::uint16_t port, std::string& dir) {
        dir = scratch_dir("tinyproxy-" + std::to_string(port));
        std::string conf = dir + "/tinyproxy.conf";
        // The stream is closed when the callback returns, which is before the fork, so the server
        // reads a complete file.
        std::ofstream out(conf);
        out << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\n"
            << "Allow 127.0.0.1\nLogLevel Critical\n";
        // Without a user name the proxy asks for no login.
        if (!user.empty()) out << "BasicAuth " << user << " " << password << "\n";
        return std::vector<std::string>{"tinyproxy", "-d", "-c", conf};
      }) {}

Nghttpd::Nghttpd(bool tls)
    : ServerProcess([tls](std::uint16_t port, std::string& dir) -> std::vector<std::string> {
        dir = scratch_dir("h2-" + std::to_string(port));
        // Gives the server one file to serve, at /hello. The temporary stream is closed at the end
        // of this statement.
        std::ofstream(dir + "/hello") << "hello from h2";
        // Cleartext HTTP/2 needs no certificates, so this case returns before they are asked for.
        if (!tls) return {"nghttpd", "--no-tls", "-d", dir, std::to_string(port)};
        if (test_pki().empty()) return {};
        return {"nghttpd",
                "-d",
                dir,
                std::to_string(port),
                pki_file("server.key"),
                pki_file("server.pem")};
      }) {}

}  // namespace corvane::testing
