/*
 * Runs the Python authorization server on the port ServerProcess picks and drives it over HTTP.
 * Settings and statistics all pass through call, and each counter is read from freshly fetched
 * statistics, never from a cached copy.
 */
#include "support/oauth_server.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::testing {

using schema::Json;

AuthorizationServer::AuthorizationServer()
    : ServerProcess([](std::uint16_t port, std::string&) {
        return std::vector<std::string>{"python3", CORVANE_OAUTH_SERVER, "--port",
                                        std::to_string(port)};
      }) {}

Json AuthorizationServer::call(schema::HttpMethod method, const std::string& path,
                               const std::string& body) {
  schema::Request r;
  r.name = "admin";
  r.method = method;
  r.url = url(path);
  // Only a POST carries the body; for a GET the argument is ignored.
  if (method == schema::HttpMethod::POST) r.body = schema::Body{"application/json", body};
  auto sent = admin_.send(r);
  EXPECT_TRUE(sent) << (sent ? "" : sent.error().text());
  // A failed transfer is recorded as a test failure, then parsed as "{}", so the caller gets an
  // empty object.
  auto json = schema::parse_json(sent ? sent->body : "{}");
  return json ? *json : Json::object();
}

void AuthorizationServer::configure(const std::string& settings) {
  call(schema::HttpMethod::POST, "/admin/config", settings);
}

Json AuthorizationServer::stats() { return call(schema::HttpMethod::GET, "/admin/stats"); }

std::int64_t AuthorizationServer::grants(const std::string& grant) {
  const Json all = stats();
  const Json* g = all.find("grants")->find(grant);
  // A grant type without an entry counts as 0.
  return g == nullptr ? 0 : g->as_int();
}

std::int64_t AuthorizationServer::count(const std::string& key) {
  const Json all = stats();
  return all.find(key)->as_int();
}

}  // namespace corvane::testing
