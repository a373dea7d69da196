// The URL check in front of libcurl: the first line is the URL, the others "name=value" query
// pairs. What it accepts is an http(s) URL without control characters or spaces (a host may keep
// non-ASCII bytes: libcurl converts international names itself), and it accepts its own output
// unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "protocol/curl_api.hpp"
#include "protocol/url.hpp"

// The program loads libcurl before any URL is checked (the HTTP client does it).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string why;
  if (corvane::engine::curl::load(why) == nullptr) {
    std::fprintf(stderr, "cannot load libcurl: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nl = input.find('\n');
  std::string_view url = input.substr(0, nl);
  corvane::schema::TextMap query;
  while (nl != std::string_view::npos) {
    input.remove_prefix(nl + 1);
    nl = input.find('\n');
    std::string_view line = input.substr(0, nl);
    std::size_t eq = line.find('=');
    query[std::string(line.substr(0, eq))] =
        eq == std::string_view::npos ? "" : std::string(line.substr(eq + 1));
  }
  auto parsed = corvane::engine::detail::parse_url(url, query);
  if (!parsed) return 0;
  FUZZ_CHECK(parsed->scheme == "http" || parsed->scheme == "https");
  FUZZ_CHECK(parsed->url.rfind(parsed->scheme + "://", 0) == 0);
  for (unsigned char c : parsed->url) FUZZ_CHECK(c > 0x20 && c != 0x7F);
  auto again = corvane::engine::detail::parse_url(parsed->url, {});
  FUZZ_CHECK(again.ok() && again->url == parsed->url);
  return 0;
}
