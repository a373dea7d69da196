#include "protocol/transfer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "protocol/curl_api.hpp"

namespace corvane::engine::detail {

extern const unsigned char ca_bundle[];
extern const std::size_t ca_bundle_size;

namespace {

// A send waits for the peer as long as it takes; libcurl's "0" would mean its own 300 s default.
constexpr long kNoConnectTimeoutMs = 100L * 365 * 24 * 3600 * 1000;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kMaxRedirects = 10;

size_t on_header(char* data, size_t size, size_t count, void* user) {
  bool go = static_cast<ResponseReader*>(user)->header_line(std::string_view(data, size * count));
  return go ? size * count : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  bool go = static_cast<ResponseReader*>(user)->body_bytes(std::string_view(data, size * count));
  return go ? size * count : 0;
}

// The built-in roots as a file of this process (a memfd, written once), or empty where there is
// none. libcurl copies a CA blob into the settings of every transfer, and again for the proxy's,
// even for plain HTTP: hundreds of kilobytes per request that a file name does not cost. A file
// also lets libcurl keep the roots it has parsed from one TLS connection to the next.
const std::string& builtin_roots_file() {
  static const std::string path = []() -> std::string {
    int fd = ::memfd_create("corvane-ca-roots", MFD_CLOEXEC);
    if (fd < 0) return {};
    std::size_t done = 0;
    while (done < ca_bundle_size) {
      ssize_t n = ::write(fd, ca_bundle + done, ca_bundle_size - done);
      if (n <= 0) {
        ::close(fd);
        return {};
      }
      done += static_cast<std::size_t>(n);
    }
    std::string file = "/proc/self/fd/" + std::to_string(fd);
    if (::access(file.c_str(), R_OK) != 0) {
      ::close(fd);
      return {};
    }
    return file;
  }();
  return path;
}

CURLcode apply_tls_settings(CURL* curl) {
  curl_blob roots{const_cast<unsigned char*>(ca_bundle), ca_bundle_size, CURL_BLOB_NOCOPY};
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl::api().easy_setopt(curl, option, value);
  };
  // Only the built-in roots: the compiled-in CA file and folder of the system's libcurl are
  // cleared.
  const std::string& file = builtin_roots_file();
  const char* roots_file = file.empty() ? nullptr : file.c_str();
  const curl_blob* roots_blob = file.empty() ? &roots : nullptr;
  set(CURLOPT_CAINFO, roots_file);
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, roots_blob);
  set(CURLOPT_PROXY_CAINFO, roots_file);
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO_BLOB, roots_blob);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  return rc;
}

}  // namespace

EasyHandle::EasyHandle() : curl(curl::api().easy_init()) {}

EasyHandle::~EasyHandle() {
  if (curl != nullptr) curl::api().easy_cleanup(curl);
}

CURLcode configure(CURL* curl, const Transfer& t) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl::api().easy_setopt(curl, option, value);
  };
  set(CURLOPT_SHARE, t.share);
  set(CURLOPT_ERRORBUFFER, t.error_text);
  set(CURLOPT_NOSIGNAL, 1L);
  // A cancel during a name lookup leaves the resolver's thread to end on its own rather than
  // waiting for it (up to the resolver's own timeout) before the call can return. A library
  // older than the option only waits as before.
  (void)curl::api().easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  set(CURLOPT_URL, t.url->c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_TIMEOUT_MS, 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, kNoConnectTimeoutMs);
  set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_PROXY, t.proxy->c_str());
  set(CURLOPT_NOPROXY, t.no_proxy->c_str());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, t.reader);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, t.reader);
  set(CURLOPT_HTTPHEADER, t.headers);
  if (rc == CURLE_OK) rc = apply_tls_settings(curl);

  using schema::HttpMethod;
  const schema::Request& request = *t.request;
  static const char kNothing[] = "";
  const char* payload = request.body ? request.body->content.c_str() : kNothing;
  const curl_off_t payload_size =
      request.body ? static_cast<curl_off_t>(request.body->content.size()) : 0;
  const bool has_payload = request.body.has_value() || t.empty_payload;
  auto set_payload = [&] {
    set(CURLOPT_POSTFIELDSIZE_LARGE, payload_size);
    set(CURLOPT_POSTFIELDS, payload);
  };
  switch (request.method) {
    case HttpMethod::GET:
      if (has_payload) {
        set_payload();
        set(CURLOPT_CUSTOMREQUEST, "GET");
      } else {
        set(CURLOPT_HTTPGET, 1L);
      }
      break;
    case HttpMethod::HEAD:
      // No body is read back; a body to send is still sent (without following redirects).
      set(CURLOPT_NOBODY, 1L);
      if (has_payload) {
        set(CURLOPT_NOBODY, 0L);
        set_payload();
        set(CURLOPT_CUSTOMREQUEST, "HEAD");
        t.reader->end_at_head = true;
      }
      break;
    case HttpMethod::POST:
      // No custom method here, so a 303 (or 301/302) turns the request into a GET as usual.
      set_payload();
      break;
    case HttpMethod::PUT:
    case HttpMethod::PATCH:
    case HttpMethod::DELETE:
    case HttpMethod::OPTIONS:
      if (has_payload) set_payload();
      set(CURLOPT_CUSTOMREQUEST, std::string(schema::to_text(request.method)).c_str());
      break;
  }
  return rc;
}

CURLcode perform(CURL* curl, const CancelToken& cancel, bool& cancelled) {
  const curl::Api& c = curl::api();
  CURLM* multi = c.multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  if (c.multi_add_handle(multi, curl) != CURLM_OK) {
    c.multi_cleanup(multi);
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode result = CURLE_OK;
  {
    auto watch = cancel.watch([&c, multi] { c.multi_wakeup(multi); });
    for (;;) {
      if (cancel.cancelled()) {
        cancelled = true;
        break;
      }
      int running = 0;
      CURLMcode mc = c.multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = c.multi_info_read(multi, &left)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) result = msg->data.result;
        }
        break;
      }
      // libcurl shortens the wait to its own next timer; the wakeup ends it early.
      mc = c.multi_poll(multi, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }  // no wakeup can reach the multi handle after this
  c.multi_remove_handle(multi, curl);
  c.multi_cleanup(multi);
  return result;
}

}  // namespace corvane::engine::detail
