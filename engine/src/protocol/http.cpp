// The HTTP client on libcurl. Nothing else in the program knows libcurl.

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/engine/engine.hpp"
#include "corvane/engine/http_client.hpp"
#include "corvane/schema/json.hpp"
#include "protocol/curl_api.hpp"
#include "protocol/url.hpp"

namespace corvane::engine {

namespace detail {
// The built-in root certificates, which apply_tls_settings hands to libcurl without copying.
extern const unsigned char ca_bundle[];
extern const std::size_t ca_bundle_size;
}  // namespace detail

namespace {

using schema::err;

// A send waits for the peer as long as it takes; libcurl's "0" would mean its own 300 s default.
constexpr long kNoConnectTimeoutMs = 100L * 365 * 24 * 3600 * 1000;
// A pooled connection that has been idle for longer than this is not used again.
constexpr long kIdleConnectionSeconds = 90;
// One more redirect than this ends the send with an error.
constexpr long kMaxRedirects = 10;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The view's length leaves out the literal's closing NUL, so a NUL byte is not found here and is
  // refused.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// Control characters (CR, LF and NUL among them) could end the line and start another one.
bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// application/x-www-form-urlencoded, byte by byte.
void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    // These bytes pass unchanged; all others except the space are encoded, "~" included.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high four bits give the first digit and the low four the second: "&" is 0x26 and
      // becomes "%26".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

// Bytes that may not appear raw in a request target are percent-encoded, as browsers do.
void append_target_part(std::string& out, std::string_view part, bool is_query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : part) {
    // "%" passes unchanged, so a "%20" already in the URL is not encoded twice. The backtick and
    // braces are encoded in a path but stay as they are in a query.
    bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' ||
                  (!is_query && (c == '`' || c == '{' || c == '}'));
    if (encode) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

namespace detail {

schema::Result<ParsedUrl> parse_url(std::string_view text, const schema::TextMap& query) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  // Control characters at the ends were trimmed above; one inside the text is refused, not
  // encoded.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return err(std::string("control character in URL"));
  }
  std::size_t colon = text.find(':');
  // A colon alone does not make a scheme: "/a:b" fails the letter check below and is reported as
  // relative, while "localhost:8080" has the scheme "localhost" and is refused as not allowed.
  bool has_scheme = colon != std::string_view::npos && colon > 0;
  if (has_scheme) {
    auto first = static_cast<unsigned char>(text[0]);
    has_scheme = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    for (std::size_t i = 1; has_scheme && i < colon; ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      has_scheme = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '+' || c == '-' || c == '.';
    }
  }
  if (!has_scheme) return err(std::string("relative URL without a base"));
  ParsedUrl parsed;
  parsed.scheme = lower(text.substr(0, colon));
  if (parsed.scheme != "http" && parsed.scheme != "https") {
    return err("URL scheme is not allowed: " + parsed.scheme);
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//")
    return err(std::string("URL has no authority (expected \"//\" after the scheme)"));
  rest.remove_prefix(2);
  std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // The host starts after the last "@", so user information does not count as a host. It is used
  // only for the empty check, which also refuses "user@:80"; the whole authority goes into the
  // URL.
  std::string_view host = authority.substr(
      authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  if (host.empty() || host.front() == ':') return err(std::string("empty host"));
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // The fragment is cut off before the "?" is looked for, so a "?" behind the "#" does not start a
  // query.
  std::string_view fragment_free = rest.substr(0, rest.find('#'));
  std::size_t question = fragment_free.find('?');
  std::string_view path = fragment_free.substr(0, question);
  // Keeps a URL ending in a bare "?" apart from one without any: the first keeps its "?" with an
  // empty query.
  std::optional<std::string_view> existing_query;
  if (question != std::string_view::npos) existing_query = fragment_free.substr(question + 1);

  parsed.url.reserve(text.size() + 16);
  parsed.url.append(parsed.scheme).append("://").append(authority);
  if (path.empty()) {
    parsed.url.push_back('/');
  } else {
    append_target_part(parsed.url, path, false);
  }
  if (existing_query || !query.empty()) {
    parsed.url.push_back('?');
    bool need_separator = false;
    if (existing_query) {
      append_target_part(parsed.url, *existing_query, true);
      // After a bare "?" the first added parameter needs no "&" before it.
      need_separator = !existing_query->empty();
    }
    for (const auto& [name, value] : query) {
      if (need_separator) parsed.url.push_back('&');
      append_form_encoded(parsed.url, name);
      parsed.url.push_back('=');
      append_form_encoded(parsed.url, value);
      need_separator = true;
    }
  }

  // The final word on the syntax is libcurl's own strict parser (no scheme guessing).
  CURLU* handle = curl::api().url();
  if (handle == nullptr) return err(std::string("out of memory"));
  CURLUcode rc = curl::api().url_set(handle, CURLUPART_URL, parsed.url.c_str(), 0);
  if (rc == CURLUE_OK) {
    char* normalized = nullptr;
    rc = curl::api().url_get(handle, CURLUPART_URL, &normalized, 0);
    if (rc == CURLUE_OK) {
      // The text is copied before it is freed, and it goes back through libcurl's own free because
      // libcurl allocated it.
      parsed.url = normalized;
      curl::api().free(normalized);
    }
  }
  // The handle is released here for both outcomes, before the result is looked at.
  curl::api().url_cleanup(handle);
  if (rc != CURLUE_OK) return err(std::string(curl::api().url_strerror(rc)));
  return parsed;
}

}  // namespace detail

namespace {

using detail::parse_url;
using detail::ParsedUrl;

// Proxies come only from the environment: HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY, each also
// in lower case (the upper-case form is read first). libcurl would ignore upper-case HTTP_PROXY.
struct ProxySettings {
  std::string http;
  std::string https;
  // Used for a scheme whose own variable gives nothing.
  std::string all;
  std::string no_proxy;

  static std::string read(const char* upper, const char* lower_name) {
    for (const char* name : {upper, lower_name}) {
      const char* value = std::getenv(name);
      // A variable that is set but empty counts as unset, so the lower-case name is still tried.
      if (value != nullptr && *value != '\0') return value;
    }
    return {};
  }

  static ProxySettings from_environment() {
    // The values are assigned by position, so their order must follow the order of the fields.
    return {read("HTTP_PROXY", "http_proxy"), read("HTTPS_PROXY", "https_proxy"),
            read("ALL_PROXY", "all_proxy"), read("NO_PROXY", "no_proxy")};
  }

  // May return an empty string, which send still passes on: an explicit empty proxy keeps libcurl
  // from reading the proxy variables itself.
  const std::string& for_scheme(const std::string& scheme) const {
    const std::string& specific = scheme == "https" ? https : http;
    return specific.empty() ? all : specific;
  }
};

// Owns the header lines of one request. libcurl keeps the pointer to the list and makes no copy,
// so the object must live until the transfer has ended.
struct HeaderList {
  curl_slist* list = nullptr;
  bool failed = false;
  ~HeaderList() { curl::api().slist_free_all(list); }
  void add(const std::string& line) {
    // On failure slist_append returns null and leaves the old list as it was, so list keeps its
    // value for the destructor and only failed is set. send checks that flag once, after the last
    // line.
    curl_slist* next = curl::api().slist_append(list, line.c_str());
    if (next == nullptr) {
      failed = true;
      return;
    }
    list = next;
  }
  // libcurl drops a "name:" line whose value is empty or blank, so such a value is written
  // "name;", which goes out as an empty value.
  void add(std::string_view name, std::string_view value) {
    std::string line = lower(name);
    if (value.find_first_not_of(" \t") == std::string_view::npos) {
      line.push_back(';');
    } else {
      line.append(": ").append(value);
    }
    add(line);
  }
};

// What libcurl hands back while a send runs.
struct Exchange {
  schema::TextMap headers;
  // True from a status line to the blank line after its head; lines outside that stretch, such as
  // trailers, are not stored.
  bool in_head = false;
  // Taken from the status line, because on_header needs it before the transfer is over.
  long status = 0;
  std::string body;
  std::uint64_t max_body = kDefaultMaxBodyBytes;
  bool body_too_long = false;
  // A HEAD request that carries a body is sent by libcurl as a request with a body, so it would
  // wait for response body bytes that never come: the exchange ends with the response head.
  bool end_at_head = false;
  // Tells an end made on purpose from a real write error, as libcurl reports both with the same
  // code.
  bool ended_at_head = false;
};

// Header lines of every hop (and trailers) come through here; a status line starts a new head, so
// only the last response's header lines are kept.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  // Returning the full byte count lets the transfer go on; any other count makes libcurl end it
  // with a write error.
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    exchange->headers.clear();
    exchange->in_head = true;
    // In "HTTP/1.1 404 Not Found" the first space is at 8, and the three characters from 9 on are
    // "404".
    std::size_t space = line.find(' ');
    exchange->status = space == std::string_view::npos
                           ? 0
                           : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return size * count;
  }
  if (line.empty()) {
    exchange->in_head = false;
    // Interim heads such as 100 are below 200 and do not end the exchange; the real head is still
    // to come.
    if (exchange->end_at_head && exchange->status >= 200) {
      exchange->ended_at_head = true;
      return 0;
    }
    return size * count;
  }
  if (!exchange->in_head) return size * count;
  std::size_t colon = line.find(':');
  // A line without a colon, or with nothing before it, is skipped and the transfer goes on.
  if (colon == std::string_view::npos || colon == 0) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  for (unsigned char c : value) {
    // A value with a byte outside printable ASCII and tab is left out whole, along with its name.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return size * count;
  }
  // When a name comes twice in one head, the later value replaces the earlier one.
  exchange->headers.insert_or_assign(lower(line.substr(0, colon)), std::string(value));
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  // The stored size never passes max_body, so the subtraction cannot wrap, as adding the sizes
  // could. With a limit of 100 and 90 stored, a piece of 11 is refused whole and ends the
  // transfer.
  if (size * count > exchange->max_body - exchange->body.size()) {
    exchange->body_too_long = true;
    return 0;  // ends the transfer
  }
  exchange->body.append(data, size * count);
  return size * count;
}

// Runs the transfer on a multi handle of its own so that a cancel can wake its wait at once
// (an easy perform would only notice at its next progress tick). Sets cancelled when it stopped
// the transfer; removing the unfinished transfer makes libcurl close its connection.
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
    // The callback may run on another thread while this one waits, which curl_multi_wakeup allows.
    // The watch lives in its own block so that it ends before the multi handle is cleaned up.
    auto watch = cancel.watch([&c, multi] { c.multi_wakeup(multi); });
    for (;;) {
      // Checked at the start of each round, so a cancel made before the watch was set is seen as
      // well. result stays CURLE_OK here, and the caller has to look at cancelled first.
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
        // multi_perform reports only the state of the multi handle; how the transfer itself ended
        // is in its DONE message.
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
  // The easy handle belongs to the caller and must be detached before the multi handle is cleaned
  // up.
  c.multi_remove_handle(multi, curl);
  c.multi_cleanup(multi);
  return result;
}

struct EasyHandle {
  // Null when libcurl cannot make a handle; the user of the struct has to check.
  CURL* curl = curl::api().easy_init();
  ~EasyHandle() {
    if (curl != nullptr) curl::api().easy_cleanup(curl);
  }
};

}  // namespace

// The state behind one client, shared by its sends. libcurl holds this object's address as the
// user data of the lock callbacks, so it must not move; the client keeps it on the heap, and
// moving the client moves only the pointer.
struct HttpClient::Impl {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by libcurl's own number for it.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  ProxySettings proxies = ProxySettings::from_environment();
  std::uint64_t max_body = kDefaultMaxBodyBytes;
  CancelToken cancel;

  // Null when libcurl could not be loaded. The function table is then empty, so send has to test
  // this before it makes any libcurl call.
  const curl::Api* library = nullptr;
  std::string library_error;

  Impl() {
    library = curl::load(library_error);
    if (library == nullptr) return;
    share = curl::api().share_init();
    // The constructor reports nothing; send finds the null share and returns the error.
    if (share == nullptr) return;
    // The lock functions and their user data are in place before any data is shared. Connections,
    // DNS results and TLS sessions then carry over from one send to the next.
    curl::api().share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl::api().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl::api().share_setopt(share, CURLSHOPT_USERDATA, this);
    curl::api().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl::api().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl::api().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Impl() {
    // libcurl refuses to free a share that an easy handle still uses, so all sends must have ended
    // by now.
    if (share != nullptr) curl::api().share_cleanup(share);
  }

  // The access kind is ignored: shared and exclusive requests both take the mutex.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  schema::Result<EngineResponse, EngineError> send(const schema::Request& request);
};

namespace {

// Puts the URL and the reason into the one message form used for failed sends.
EngineError failed_for(const std::string& url, std::string_view what) {
  return EngineError::request_failed("error sending request for url (" + url +
                                     "): " + std::string(what));
}

// The request itself is at fault, not the network.
EngineError invalid_for(const std::string& url, std::string_view what) {
  return failed_for(url, what).because(schema::ErrorKind::InvalidRequest);
}

CURLcode apply_tls_settings(CURL* curl) {
  // The blob is not copied, which works because the bundle lives as long as the program. The
  // const_cast is there only because the struct's data pointer is not const.
  curl_blob roots{const_cast<unsigned char*>(detail::ca_bundle), detail::ca_bundle_size,
                  CURL_BLOB_NOCOPY};
  CURLcode rc = CURLE_OK;
  // After the first failure the remaining options are skipped and rc keeps that first code.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl::api().easy_setopt(curl, option, value);
  };
  // Only the built-in roots: the compiled-in CA file and folder of the system's libcurl are
  // cleared.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &roots);
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  return rc;
}

}  // namespace

// Checks the request, builds its header lines, sets up an easy handle, runs the transfer and turns
// the outcome into a response or an error. libcurl keeps plain pointers to the header list, the
// payload, the error buffer and the exchange, so all of them must stay alive until perform
// returns.
schema::Result<EngineResponse, EngineError> HttpClient::Impl::send(const schema::Request& request) {
  const auto started = std::chrono::steady_clock::now();
  // A cancel made before the send ends it without any work.
  if (cancel.cancelled()) return err(EngineError::cancelled());
  if (library == nullptr) {
    return err(EngineError::request_failed("error sending request for url (" + request.url +
                                           "): " + library_error));
  }

  auto parsed = parse_url(request.url, request.query);
  if (!parsed) {
    return err(EngineError::request_failed("invalid URL (" + request.url + "): " + parsed.error())
                   .because(schema::ErrorKind::InvalidRequest));
  }
  const std::string& url = parsed->url;

  HeaderList headers;
  bool has_content_type = false;
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name)) return err(invalid_for(url, "invalid header name: " + name));
    if (!is_valid_header_value(value))
      return err(invalid_for(url, "invalid value for header " + name));
    std::string lowered = lower(name);
    // The name is compared after lowering, so "Content-Type" and "content-type" count alike.
    has_content_type = has_content_type || lowered == "content-type";
    has_expect = has_expect || lowered == "expect";
    headers.add(lowered, value);
  }
  if (request.body) {
    if (!is_valid_header_value(request.body->contentType)) {
      return err(invalid_for(url, "invalid value for header content-type"));
    }
    headers.add("content-type", request.body->contentType);
  }
  // libcurl adds "Accept: */*" only when the request has no accept line of its own.
  if (!has_expect) headers.add("Expect:");

  using schema::HttpMethod;
  const HttpMethod method = request.method;
  // POST, PUT and PATCH without a body still announce an empty one.
  const bool empty_payload =
      !request.body &&
      (method == HttpMethod::POST || method == HttpMethod::PUT || method == HttpMethod::PATCH);
  // Without a value the line removes the form content type libcurl would add to an empty POST.
  if (empty_payload && !has_content_type) headers.add("Content-Type:");
  if (headers.failed) return err(failed_for(url, "out of memory"));

  EasyHandle easy;
  // Covers both an easy handle that could not be made and a share that the constructor did not
  // get.
  if (easy.curl == nullptr || share == nullptr)
    return err(failed_for(url, "cannot set up the HTTP client"));
  CURL* curl = easy.curl;
  Exchange exchange;
  exchange.max_body = max_body;
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string& proxy = proxies.for_scheme(parsed->scheme);

  CURLcode rc = CURLE_OK;
  // easy_setopt takes variable arguments, so each value must already have the type libcurl reads:
  // long for numbers and switches, hence 1L and not 1.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl::api().easy_setopt(curl, option, value);
  };
  set(CURLOPT_SHARE, share);
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, url.c_str());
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
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, proxies.no_proxy.c_str());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &exchange);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &exchange);
  set(CURLOPT_HTTPHEADER, headers.list);
  if (rc == CURLE_OK) rc = apply_tls_settings(curl);

  // The pointer must not be null even for an empty payload: with null POSTFIELDS libcurl would ask
  // a read callback for the data.
  static const char kNothing[] = "";
  // libcurl does not copy this text, which belongs to the request. The size is given separately,
  // so a NUL inside the body does not cut it short.
  const char* payload = request.body ? request.body->content.c_str() : kNothing;
  const curl_off_t payload_size =
      request.body ? static_cast<curl_off_t>(request.body->content.size()) : 0;
  const bool has_payload = request.body.has_value() || empty_payload;
  // POSTFIELDS makes the request a POST, so methods other than POST set their own name after
  // calling this.
  auto set_payload = [&] {
    set(CURLOPT_POSTFIELDSIZE_LARGE, payload_size);
    set(CURLOPT_POSTFIELDS, payload);
  };
  switch (method) {
    case HttpMethod::GET:
      // A GET with a body is sent like a POST with its method name replaced.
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
      // NOBODY would leave the payload out, so it is switched off again, and on_header ends the
      // exchange once the final head is complete.
      if (has_payload) {
        set(CURLOPT_NOBODY, 0L);
        set_payload();
        set(CURLOPT_CUSTOMREQUEST, "HEAD");
        exchange.end_at_head = true;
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
      // Without a payload the custom name alone replaces the method of a plain request. libcurl
      // copies the name, so the temporary string below may go.
      if (has_payload) set_payload();
      set(CURLOPT_CUSTOMREQUEST, std::string(schema::to_text(method)).c_str());
      break;
  }
  if (rc != CURLE_OK) return err(failed_for(url, curl::api().easy_strerror(rc)));

  bool cancelled = false;
  rc = perform(curl, cancel, cancelled);
  // Comes before the checks of rc, which can still be CURLE_OK after a cancel.
  if (cancelled) return err(EngineError::cancelled());
  // on_header stopped the transfer on purpose after the full head, so this write error is a
  // success.
  if (rc == CURLE_WRITE_ERROR && exchange.ended_at_head) rc = CURLE_OK;
  // on_body's stop also shows up as a write error, so the size limit is tested before the general
  // failure.
  if (exchange.body_too_long) {
    return err(failed_for(url, "response body exceeds " + std::to_string(max_body) + " bytes")
                   .because(schema::ErrorKind::TooLarge));
  }
  if (rc != CURLE_OK) {
    // libcurl does not fill the error buffer for each failure; the general text of the code stands
    // in when it is empty.
    return err(failed_for(
        url, error_text[0] != '\0' ? std::string_view(error_text) : curl::api().easy_strerror(rc)));
  }
  // Starts as the status on_header read, which remains if libcurl gives no code.
  long status = exchange.status;
  curl::api().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

  EngineResponse response;
  response.status = static_cast<std::uint16_t>(status);
  response.headers = std::move(exchange.headers);
  response.body = schema::to_valid_utf8(exchange.body);
  // Counted from the start of send, so it includes the checks, any redirects and the reading of
  // the body. The steady clock keeps changes of the system time out of it.
  response.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count());
  return response;
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;
// Leaves the source without an Impl, which is why the methods below test impl_ first.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

schema::Result<EngineResponse, EngineError> HttpClient::send(const schema::Request& resolved) {
  if (!impl_) return err(EngineError::request_failed("the HTTP client has been moved away"));
  return impl_->send(resolved);
}

// Each send reads the limit when it sets up its exchange, so a change counts from the next send.
// On a moved-from client the call does nothing.
void HttpClient::set_max_body_bytes(std::uint64_t bytes) {
  if (impl_) impl_->max_body = bytes;
}

void HttpClient::set_cancel(CancelToken cancel) {
  if (impl_) impl_->cancel = std::move(cancel);
}

SendOperation HttpProtocol::send(const schema::Request& resolved) {
  // Deferred: nothing is sent until the result is asked for, and the send then runs on the asking
  // thread. The lambda holds this and a reference to resolved, so both must outlive the returned
  // operation.
  return std::async(std::launch::deferred, [this, &resolved] { return client.send(resolved); });
}

}  // namespace corvane::engine
