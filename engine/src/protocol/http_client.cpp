// The HTTP client: one send from request to response. Nothing outside protocol/ knows libcurl.

#include "corvane/engine/http_client.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <mutex>

#include "corvane/schema/json.hpp"
#include "protocol/cookies.hpp"
#include "protocol/curl_api.hpp"
#include "protocol/headers.hpp"
#include "protocol/network.hpp"
#include "protocol/proxy.hpp"
#include "protocol/transfer.hpp"
#include "protocol/transport_auth.hpp"
#include "protocol/url.hpp"

namespace corvane::engine {

namespace {

using schema::err;

// Owns the request header list libcurl reads during a transfer. send declares it before the easy
// handle, so the list is freed after the handle that points at it. It must not be built before the
// library is loaded, because even its destructor goes through curl::api(). Copying is deleted
// since two owners would free one list twice.
struct HeaderList {
  curl_slist* list = nullptr;
  bool failed = false;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl::api().slist_free_all(list); }
  void add(const std::string& line) {
    // slist_append copies the line and returns null when it runs out of memory, leaving the old
    // list intact. Storing that null would lose the only pointer to the old list, so the failure
    // goes into a flag that send tests once after its loop.
    curl_slist* next = curl::api().slist_append(list, line.c_str());
    if (next == nullptr) {
      failed = true;
      return;
    }
    list = next;
  }
};

EngineError failed_for(const std::string& url, std::string_view what) {
  return EngineError::request_failed("error sending request for url (" + url +
                                     "): " + std::string(what));
}

// Hands libcurl's progress to a watch, at most once per its interval.
struct ProgressTicker {
  const ProgressWatch* watch = nullptr;
  std::chrono::steady_clock::time_point started;
  // Empty until the first report, so the first tick is passed on without waiting for the interval.
  std::optional<std::chrono::steady_clock::time_point> last;

  // libcurl calls this through a plain function pointer, so the ticker comes back as self.
  // Returning 0 lets the transfer go on; other values could abort it, so the skipped ticks return
  // 0 too.
  static int tick(void* self, curl_off_t down_total, curl_off_t down_now, curl_off_t up_total,
                  curl_off_t up_now) {
    auto& t = *static_cast<ProgressTicker*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (t.last && now - *t.last < t.watch->every) return 0;
    t.last = now;
    auto count = [](curl_off_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0; };
    // libcurl gives 0 for a size it does not know, so 0 becomes nullopt here while count keeps it
    // as a plain 0.
    auto total = [](curl_off_t n) {
      return n > 0 ? std::optional(static_cast<std::uint64_t>(n)) : std::nullopt;
    };
    t.watch->on_progress(TransferProgress{
        count(up_now), total(up_total), count(down_now), total(down_total),
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - t.started).count())});
    return 0;
  }
};

}  // namespace

// Holds the state that outlives a single send. HttpClient keeps it behind a unique_ptr, so moving
// the client leaves its address alone, which matters because the share handle stores that address
// for the lock callbacks. The mutexes cover libcurl's shared data only, so the settings must not
// change while a send is running.
struct HttpClient::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  detail::ProxySettings proxies = detail::ProxySettings::from_environment();
  std::uint64_t max_body = kDefaultMaxBodyBytes;
  BodySink sink;
  ProgressWatch progress;
  CancelToken cancel;
  bool cookies = false;
  NetworkSettings network;
  bool network_default = true;

  const curl::Api* library = nullptr;
  std::string library_error;

  Impl() {
    // When loading fails, share stays null and library_error keeps the reason for send to report.
    // The destructor then makes no library call.
    library = curl::load(library_error);
    if (library == nullptr) return;
    share = curl::api().share_init();
    if (share == nullptr) return;
    // The lock callbacks go in before any data is shared. Connections, DNS results and TLS
    // sessions are shared from the start, cookies only after use_cookies.
    curl::api().share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl::api().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl::api().share_setopt(share, CURLSHOPT_USERDATA, this);
    curl::api().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl::api().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl::api().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Impl() {
    // Runs before the members are destroyed, so the mutexes still exist if libcurl locks the share
    // while cleaning it up.
    if (share != nullptr) curl::api().share_cleanup(share);
  }

  // Each kind of shared data has its own mutex, indexed by libcurl's enum. The access argument is
  // ignored, so readers lock each other out as well.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  SendResult send(const schema::Request& request, const TransportAuth& auth);
};

// Builds the URL and headers, configures a fresh easy handle, runs it and turns the outcome into a
// response or an error. The handle lives for one call; what carries over between calls sits in the
// share.
SendResult HttpClient::Impl::send(const schema::Request& request, const TransportAuth& auth) {
  const auto started = std::chrono::steady_clock::now();
  if (cancel.cancelled()) return err(EngineError::cancelled());
  if (library == nullptr) return err(failed_for(request.url, library_error));

  auto parsed = detail::parse_url(request.url, request.query);
  if (!parsed) {
    return err(EngineError::request_failed("invalid URL (" + request.url + "): " + parsed.error())
                   .because(schema::ErrorKind::InvalidRequest));
  }
  // The transfer keeps a pointer to this string, so parsed has to live until the end of send.
  const std::string& url = parsed->url;

  auto lines = detail::request_headers(request);
  // The request itself is at fault, not the network.
  if (!lines) return err(failed_for(url, lines.error()).because(schema::ErrorKind::InvalidRequest));
  HeaderList headers;
  for (const std::string& line : lines->lines) {
    if (auth.scheme == TransportAuth::Scheme::awsSigV4 && detail::removes_header(line)) continue;
    headers.add(line);
  }
  if (headers.failed) return err(failed_for(url, "out of memory"));

  detail::EasyHandle easy;
  if (easy.curl == nullptr || share == nullptr)
    return err(failed_for(url, "cannot set up the HTTP client"));
  detail::ResponseReader reader;
  reader.max_body = max_body;
  auto since_start = [&started] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count());
  };
  if (sink.on_body) {
    // Only set together with a body callback, so a sink with on_head alone is not called. The
    // lambda borrows reader and easy, which is fine as neither it nor they outlive this call.
    reader.on_head = [&] {
      if (!sink.on_head) return true;
      EngineResponse head;
      head.status = static_cast<std::uint16_t>(reader.status);
      head.headers = reader.headers;
      head.http_version = detail::http_version_of(easy.curl);
      head.duration_ms = since_start();
      return sink.on_head(head);
    };
    reader.on_body = sink.on_body;
  }
  // Starts empty, so a non-zero first byte later shows that libcurl wrote a message of its own.
  char error_text[CURL_ERROR_SIZE] = {};
  static const std::string kNone;
  // The environment's proxy for the request's scheme is the default; the two explicit modes
  // replace both proxy and exclusion list. Pointers are kept rather than copies, and kNone is
  // static so that it outlives the call.
  const std::string* proxy = &proxies.for_scheme(parsed->scheme);
  const std::string* no_proxy = &proxies.no_proxy;
  if (network.proxy_mode == ProxyMode::None) {
    proxy = no_proxy = &kNone;
  } else if (network.proxy_mode == ProxyMode::Manual) {
    proxy = &network.proxy;
    no_proxy = &network.no_proxy;
  }
  detail::Transfer transfer{
      share,   &url,      proxy, no_proxy, headers.list, &request, lines->empty_payload,
      &reader, error_text};
  CURLcode rc = detail::configure(easy.curl, transfer);
  // Each step runs only if the one before succeeded, so rc holds the first failure.
  if (rc == CURLE_OK) rc = detail::apply_transport_auth(easy.curl, auth);
  if (rc == CURLE_OK && cookies) rc = detail::enable_cookies(easy.curl);
  if (rc != CURLE_OK) return err(failed_for(url, curl::api().easy_strerror(rc)));
  // Keeps the CA bytes that libcurl reads in place and the chosen certificate, so it must stay
  // alive through perform and explain_failure.
  detail::NetworkScratch scratch;
  if (!network_default) {
    if (auto bad = detail::apply_network(easy.curl, network, url, scratch))
      return err(failed_for(url, bad->text).because(bad->kind));
  }

  ProgressTicker ticker{&progress, started, std::nullopt};
  if (progress.on_progress) {
    rc = curl::api().easy_setopt(easy.curl, CURLOPT_XFERINFOFUNCTION, &ProgressTicker::tick);
    if (rc == CURLE_OK) rc = curl::api().easy_setopt(easy.curl, CURLOPT_XFERINFODATA, &ticker);
    // libcurl leaves its progress meter off by default and would not call tick without this.
    if (rc == CURLE_OK) rc = curl::api().easy_setopt(easy.curl, CURLOPT_NOPROGRESS, 0L);
    if (rc != CURLE_OK) return err(failed_for(url, curl::api().easy_strerror(rc)));
  }

  bool cancelled = false;
  rc = detail::perform(easy.curl, cancel, cancelled);
  // The order of these checks matters. A stop asked for by the caller comes first, whatever code
  // libcurl gave; a write error from deliberately ending at the head counts as success; the size
  // limit is named before the general error path can report a bare libcurl code.
  if (cancelled || reader.stopped) return err(EngineError::cancelled());
  if (rc == CURLE_WRITE_ERROR && reader.ended_at_head) rc = CURLE_OK;
  if (reader.body_too_long) {
    return err(failed_for(url, "response body exceeds " + std::to_string(max_body) + " bytes")
                   .because(schema::ErrorKind::TooLarge));
  }
  if (rc != CURLE_OK) {
    const std::string_view text =
        error_text[0] != '\0' ? std::string_view(error_text) : curl::api().easy_strerror(rc);
    if (auto why =
            detail::explain_failure(easy.curl, rc, text, network, scratch, url, *proxy, cancel))
      return err(failed_for(url, why->text).because(why->kind));
    return err(failed_for(
        url, error_text[0] != '\0' ? std::string_view(error_text) : curl::api().easy_strerror(rc)));
  }
  // A response without a body (or a head other than 2xx with an empty one) is told of at its end.
  if (!reader.tell_head()) return err(EngineError::cancelled());
  // Seeded from the reader, so a status remains if easy_getinfo cannot supply one.
  long status = reader.status;
  curl::api().easy_getinfo(easy.curl, CURLINFO_RESPONSE_CODE, &status);

  EngineResponse response;
  response.status = static_cast<std::uint16_t>(status);
  // Moved only after tell_head, because the head callback copies these same headers.
  response.headers = std::move(reader.headers);
  response.body = schema::to_valid_utf8(reader.body);
  response.http_version = detail::http_version_of(easy.curl);
  response.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count());
  return response;
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

// A moved-from client has no Impl. Sending then gives an error, while the setters do nothing and
// the getters return empty values.
SendResult HttpClient::send(const schema::Request& resolved) {
  if (!impl_) return err(EngineError::request_failed("the HTTP client has been moved away"));
  return impl_->send(resolved, TransportAuth{});
}

SendResult HttpClient::send(const schema::Request& resolved, const TransportAuth& auth) {
  if (!impl_) return err(EngineError::request_failed("the HTTP client has been moved away"));
  return impl_->send(resolved, auth);
}

void HttpClient::set_max_body_bytes(std::uint64_t bytes) {
  if (impl_) impl_->max_body = bytes;
}

// Accepts only a value that is digits from end to end: "1234" gives 1234, while "12, 12", "-5", an
// empty value or a number beyond 64 bits gives nullopt. The lookup uses the lower-case name.
std::optional<std::uint64_t> content_length(const EngineResponse& head) {
  auto found = head.headers.find("content-length");
  if (found == head.headers.end()) return std::nullopt;
  std::uint64_t n = 0;
  const std::string& v = found->second;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

void HttpClient::set_body_sink(BodySink sink) {
  if (impl_) impl_->sink = std::move(sink);
}

void HttpClient::set_progress(ProgressWatch watch) {
  if (impl_) impl_->progress = std::move(watch);
}

// Hands the sink back and leaves an empty one, so later sends collect no callbacks from it.
BodySink HttpClient::take_body_sink() {
  return impl_ ? std::exchange(impl_->sink, {}) : BodySink{};
}

ProgressWatch HttpClient::take_progress() {
  return impl_ ? std::exchange(impl_->progress, {}) : ProgressWatch{};
}

// Shares the cookie store on the first call and adds more cookies on later ones. It must not
// overlap a send, since libcurl refuses to change a share that is in use.
schema::Result<schema::Unit, EngineError> HttpClient::use_cookies(std::string_view netscape_text) {
  if (!impl_ || impl_->share == nullptr)
    return err(EngineError::request_failed("cannot set up the HTTP client's cookie store"));
  Impl& self = *impl_;
  if (!self.cookies) {
    if (curl::api().share_setopt(self.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK)
      return err(EngineError::request_failed("cannot set up the HTTP client's cookie store"));
    self.cookies = true;
  }
  if (detail::load_cookies(self.share, netscape_text) != CURLE_OK)
    return err(EngineError::request_failed("out of memory while reading cookies"));
  return schema::Unit{};
}

std::string HttpClient::cookies() const {
  if (!impl_ || !impl_->cookies) return {};
  return detail::cookie_file_text(impl_->share);
}

void HttpClient::set_network(NetworkSettings settings) {
  if (!impl_) return;
  // Worked out before the move below empties settings. When true, send skips apply_network
  // altogether.
  impl_->network_default = settings.is_default();
  impl_->network = std::move(settings);
}

void HttpClient::set_cancel(CancelToken cancel) {
  if (impl_) impl_->cancel = std::move(cancel);
}

}  // namespace corvane::engine
