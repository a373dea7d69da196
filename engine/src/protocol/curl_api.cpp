#include "protocol/curl_api.hpp"

#include <dlfcn.h>

#include <mutex>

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

bool load_once() {
  // Never closed: the library lives as long as the process, as a linked one would.
  void* library = ::dlopen(CORVANE_CURL_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    load_error = why != nullptr ? why : "cannot load " CORVANE_CURL_LIBRARY;
    return false;
  }
  Api a{};
  bool ok = bind(library, "curl_global_init", a.global_init) &&
            bind(library, "curl_easy_init", a.easy_init) &&
            bind(library, "curl_easy_cleanup", a.easy_cleanup) &&
            bind(library, "curl_easy_setopt", a.easy_setopt) &&
            bind(library, "curl_easy_getinfo", a.easy_getinfo) &&
            bind(library, "curl_easy_strerror", a.easy_strerror) &&
            bind(library, "curl_share_init", a.share_init) &&
            bind(library, "curl_share_setopt", a.share_setopt) &&
            bind(library, "curl_share_cleanup", a.share_cleanup) &&
            bind(library, "curl_slist_append", a.slist_append) &&
            bind(library, "curl_slist_free_all", a.slist_free_all) &&
            bind(library, "curl_url", a.url) && bind(library, "curl_url_set", a.url_set) &&
            bind(library, "curl_url_get", a.url_get) &&
            bind(library, "curl_url_cleanup", a.url_cleanup) &&
            bind(library, "curl_url_strerror", a.url_strerror) &&
            bind(library, "curl_free", a.free) && bind(library, "curl_multi_init", a.multi_init) &&
            bind(library, "curl_multi_add_handle", a.multi_add_handle) &&
            bind(library, "curl_multi_remove_handle", a.multi_remove_handle) &&
            bind(library, "curl_multi_perform", a.multi_perform) &&
            bind(library, "curl_multi_poll", a.multi_poll) &&
            bind(library, "curl_multi_wakeup", a.multi_wakeup) &&
            bind(library, "curl_multi_info_read", a.multi_info_read) &&
            bind(library, "curl_multi_strerror", a.multi_strerror) &&
            bind(library, "curl_multi_cleanup", a.multi_cleanup);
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
