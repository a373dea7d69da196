// A keep-alive HTTP/1.1 server on 127.0.0.1 for the benchmarks: prints its port, answers every
// request with a small JSON document, and stops when its standard input closes.

#include <cstdio>
#include <iostream>
#include <string>

#include "support/loopback_server.hpp"

int main() {
  using corvane::testing::Reply;
  corvane::testing::LoopbackServer server([](const corvane::testing::RecordedRequest&) {
    return Reply::http(200, {{"Content-Type", "application/json"}},
                       R"({"ok":true,"token":"abc","n":1})");
  });
  std::printf("%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
