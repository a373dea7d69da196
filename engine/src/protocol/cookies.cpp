/*
 * Fills and dumps the cookie jar of a libcurl share handle. Both directions go through a
 * short-lived easy handle attached to the share, because libcurl offers its cookie list only on
 * easy handles.
 */
#include "protocol/cookies.hpp"

#include "protocol/curl_api.hpp"
#include "protocol/transfer.hpp"

namespace corvane::engine::detail {

namespace {

// A handle that never transfers, only reaches the share's jar.
struct JarHandle {
  EasyHandle easy;
  CURLcode rc = CURLE_OK;
  // The first failure stays in rc, which must be checked before the handle is used.
  explicit JarHandle(CURLSH* share) {
    if (easy.curl == nullptr) {
      rc = CURLE_OUT_OF_MEMORY;
      return;
    }
    rc = curl::api().easy_setopt(easy.curl, CURLOPT_SHARE, share);
    if (rc == CURLE_OK) rc = enable_cookies(easy.curl);
  }
};

}  // namespace

CURLcode enable_cookies(CURL* curl) {
  // An empty file name turns the engine on without reading any file.
  return curl::api().easy_setopt(curl, CURLOPT_COOKIEFILE, "");
}

CURLcode load_cookies(CURLSH* share, std::string_view text) {
  JarHandle jar(share);
  if (jar.rc != CURLE_OK) return jar.rc;
  std::string line;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // Without a final newline end is npos, and substr then takes the rest of the text.
    line.assign(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Comments other than libcurl's "#HttpOnly_" marker are not cookies.
    if (line.empty() || (line.front() == '#' && !line.starts_with("#HttpOnly_"))) continue;
    // c_str() would end at the NUL and hand libcurl a shortened cookie.
    if (line.find('\0') != std::string::npos) continue;
    CURLcode rc = curl::api().easy_setopt(jar.easy.curl, CURLOPT_COOKIELIST, line.c_str());
    // Cookies added before this point stay in the jar.
    if (rc == CURLE_OUT_OF_MEMORY) return rc;
  }
  return CURLE_OK;
}

std::string cookie_file_text(CURLSH* share) {
  std::string out = "# Netscape HTTP Cookie File\n";
  JarHandle jar(share);
  if (jar.rc != CURLE_OK) return out;
  curl_slist* list = nullptr;
  if (curl::api().easy_getinfo(jar.easy.curl, CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;
  for (curl_slist* item = list; item != nullptr; item = item->next) {
    out += item->data;
    out.push_back('\n');
  }
  // libcurl hands the list over to the caller, who must free it.
  curl::api().slist_free_all(list);
  return out;
}

}  // namespace corvane::engine::detail
