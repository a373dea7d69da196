#pragma once

// libcurl is loaded when the first client is made rather than linked: the libraries it pulls in
// (TLS, Kerberos, LDAP, SSH...) cost every process about 10 ms at start, and most runs of the
// command-line tool never send a request.

#include <curl/curl.h>

#include <string>

namespace corvane::engine::curl {

// Every libcurl function the program calls: its member in Api, then its exported name.
#define CORVANE_CURL_FUNCTIONS(X)                  \
  X(global_init, curl_global_init)                 \
  X(easy_init, curl_easy_init)                     \
  X(easy_cleanup, curl_easy_cleanup)               \
  X(easy_setopt, curl_easy_setopt)                 \
  X(easy_getinfo, curl_easy_getinfo)               \
  X(easy_strerror, curl_easy_strerror)             \
  X(share_init, curl_share_init)                   \
  X(share_setopt, curl_share_setopt)               \
  X(share_cleanup, curl_share_cleanup)             \
  X(slist_append, curl_slist_append)               \
  X(slist_free_all, curl_slist_free_all)           \
  X(url, curl_url)                                 \
  X(url_set, curl_url_set)                         \
  X(url_get, curl_url_get)                         \
  X(url_cleanup, curl_url_cleanup)                 \
  X(url_strerror, curl_url_strerror)               \
  X(free, curl_free)                               \
  X(multi_init, curl_multi_init)                   \
  X(multi_add_handle, curl_multi_add_handle)       \
  X(multi_remove_handle, curl_multi_remove_handle) \
  X(multi_perform, curl_multi_perform)             \
  X(multi_poll, curl_multi_poll)                   \
  X(multi_wakeup, curl_multi_wakeup)               \
  X(multi_info_read, curl_multi_info_read)         \
  X(multi_strerror, curl_multi_strerror)           \
  X(multi_cleanup, curl_multi_cleanup)             \
  X(version_info, curl_version_info)

struct Api {
#define CORVANE_CURL_MEMBER(member, symbol) decltype(&::symbol) member;
  CORVANE_CURL_FUNCTIONS(CORVANE_CURL_MEMBER)
#undef CORVANE_CURL_MEMBER
};

// Loads and initialises libcurl once; null when that failed, with the reason in why.
const Api* load(std::string& why);
// The loaded library; only after load succeeded.
const Api& api();

}  // namespace corvane::engine::curl
