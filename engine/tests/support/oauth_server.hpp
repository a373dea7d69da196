#pragma once

// The OAuth 2 authorization server of the tests (tests/oauth/authorization_server.py) on a loopback
// port, with its admin calls: settings, revoking tokens, counts of what it saw.

#include <cstdint>
#include <string>

#include "corvane/engine/http_client.hpp"
#include "corvane/schema/json.hpp"
#include "support/network_servers.hpp"

namespace corvane::testing {

class AuthorizationServer : public ServerProcess {
 public:
  AuthorizationServer();
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  // GET, or POST with a JSON body; the answer's JSON.
  schema::Json call(schema::HttpMethod method, const std::string& path,
                    const std::string& body = "{}");
  void configure(const std::string& settings);
  schema::Json stats();
  // Token requests of that grant_type so far.
  std::int64_t grants(const std::string& grant);
  std::int64_t count(const std::string& key);

 private:
  engine::HttpClient admin_;
};

}  // namespace corvane::testing
