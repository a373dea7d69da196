#pragma once

// The network settings of a client on one libcurl transfer, and what a failed transfer means in
// their terms (which certificate, which time limit). With default settings nothing is set here,
// so a default send is exactly what the fixed client settings make it.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "corvane/engine/cancel.hpp"
#include "corvane/engine/network.hpp"
#include "corvane/schema/failure.hpp"

namespace corvane::engine::detail {

struct NetworkProblem {
  std::string text;
  schema::ErrorKind kind = schema::ErrorKind::Network;
};

// What libcurl is handed by pointer and must outlive the transfer.
struct NetworkScratch {
  std::string ca_blob;
  std::string system_ca_file;
  std::string system_ca_path;
  const ClientCert* cert = nullptr;
  std::string host;  // of the request URL, for messages
  std::uint16_t port = 0;
};

// Checks the settings' files and applies them on top of the fixed settings; a problem is returned
// before anything is sent.
std::optional<NetworkProblem> apply_network(CURL* curl, const NetworkSettings& settings,
                                            const std::string& url, NetworkScratch& scratch);

// The user's account of a failed transfer, or nullopt when libcurl's own text says it best.
std::optional<NetworkProblem> explain_failure(CURL* curl, CURLcode rc, std::string_view error_text,
                                              const NetworkSettings& settings,
                                              const NetworkScratch& scratch, const std::string& url,
                                              const std::string& proxy, const CancelToken& cancel);

// "1.1", "2", ... for the response the transfer ended with.
std::string http_version_of(CURL* curl);

}  // namespace corvane::engine::detail
