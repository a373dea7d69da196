#include "protocol/curl_api.hpp"

#include <dlfcn.h>

#include <mutex>

#include "corvane/engine/http_client.hpp"

#ifndef CORVANE_CURL_LIBRARY
#define CORVANE_CURL_LIBRARY "libcurl.so.4"
#endif

namespace corvane::engine::curl {

namespace {

Api loaded{};
std::string load_error;

template <class F>
bool bind(void* library, const char* name, F& f) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    load_error = std::string("libcurl has no ") + name;
    return false;
  }
  f = reinterpret_cast<F>(symbol);
  return true;
}

// libcurl and its ~30 libraries make some 9,000 symbol lookups when they are loaded. Each would
// first search the program and its own libraries (the C++ runtime among them) before reaching the
// library that defines the symbol; searching libcurl's own tree first makes loading it cost what it
// costs the curl command line, a fifth of a short call's time. The sanitizers' runtimes must see
// every allocation, so their builds keep the usual order.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kOwnScopeFirst = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr int kOwnScopeFirst = 0;
#else
constexpr int kOwnScopeFirst = RTLD_DEEPBIND;
#endif
#else
constexpr int kOwnScopeFirst = RTLD_DEEPBIND;
#endif

bool load_once() {
  // Never closed: the library lives as long as the process, as a linked one would.
  void* library = ::dlopen(CORVANE_CURL_LIBRARY, RTLD_LAZY | RTLD_LOCAL | kOwnScopeFirst);
  if (library == nullptr) {
    const char* why = ::dlerror();
    load_error = why != nullptr ? why : "cannot load " CORVANE_CURL_LIBRARY;
    return false;
  }
  Api a{};
  bool ok = true;
#define CORVANE_CURL_BIND(member, symbol) ok = ok && bind(library, #symbol, a.member);
  CORVANE_CURL_FUNCTIONS(CORVANE_CURL_BIND)
#undef CORVANE_CURL_BIND
  if (!ok) return false;
  if (CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    load_error = std::string("libcurl failed to start: ") + a.easy_strerror(rc);
    return false;
  }
  loaded = a;
  return true;
}

}  // namespace

const Api* load(std::string& why) {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = load_once(); });
  if (!ok) why = load_error;
  return ok ? &loaded : nullptr;
}

const Api& api() { return loaded; }

}  // namespace corvane::engine::curl

namespace corvane::engine {

std::string curl_version_text() {
  std::string why;
  const curl::Api* api = curl::load(why);
  if (api == nullptr) return "libcurl not loaded: " + why;
  const curl_version_info_data* info = api->version_info(CURLVERSION_NOW);
  std::string text = std::string("libcurl ") + info->version;
  if (info->ssl_version != nullptr) text += std::string(" (") + info->ssl_version + ")";
  return text;
}

}  // namespace corvane::engine
