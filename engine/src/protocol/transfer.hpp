#pragma once

// One transfer on libcurl: setting up its handle, then running it until it ends or is cancelled.

#include <curl/curl.h>

#include <string>

#include "corvane/engine/cancel.hpp"
#include "corvane/schema/collection.hpp"
#include "protocol/response.hpp"

namespace corvane::engine::detail {

struct EasyHandle {
  EasyHandle();
  ~EasyHandle();
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  CURL* curl = nullptr;
};

struct Transfer {
  CURLSH* share = nullptr;
  const std::string* url = nullptr;  // as parse_url made it
  const std::string* proxy = nullptr;
  const std::string* no_proxy = nullptr;
  curl_slist* headers = nullptr;
  const schema::Request* request = nullptr;  // method and body
  bool empty_payload = false;
  ResponseReader* reader = nullptr;
  char* error_text = nullptr;  // CURL_ERROR_SIZE bytes
};

// Applies the client's fixed settings (HTTP/1.1, redirects, no timeouts, built-in roots only) and
// the request's own method, headers and body. Everything set must outlive the transfer.
CURLcode configure(CURL* curl, const Transfer& transfer);

// Runs the transfer on a multi handle of its own so that a cancel can wake its wait at once (an
// easy perform would only notice at its next progress tick). Sets cancelled when it stopped the
// transfer; removing the unfinished transfer makes libcurl close its connection.
CURLcode perform(CURL* curl, const CancelToken& cancel, bool& cancelled);

}  // namespace corvane::engine::detail
