/*
 * Turns an address and a map of query pairs into an absolute http or https URL, or into an error
 * message. parse_url runs build_url first, which trims, splits and re-encodes the text, and then
 * gives the result to libcurl's URL parser, whose normalised text replaces it. The split takes off
 * the scheme, then the authority, then the fragment, and only then separates path and query.
 */
#include "protocol/url.hpp"

#include <optional>

#include "protocol/curl_api.hpp"
#include "protocol/headers.hpp"

namespace corvane::engine::detail {

using schema::err;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The byte has to arrive unsigned, since a negative value would index outside kHex. 0xE9 picks
// digits 14 and 9 and gives "%E9".
void append_percent(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// "example.com/a:b" fails at the '/', so a colon inside a path does not end a scheme. "host:80"
// passes here and is refused later as the scheme "host".
bool has_scheme(std::string_view text, std::size_t colon) {
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!is_alpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

void append_form_encoded(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_percent(out, c);
    }
  }
}

// A '%' goes through untouched, so text that is already escaped is not escaped twice: "/a b%20c"
// becomes "/a%20b%20c".
void append_target_part(std::string& out, std::string_view part, bool is_query) {
  for (unsigned char c : part) {
    bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' ||
                  (!is_query && (c == '`' || c == '{' || c == '}'));
    if (encode) {
      append_percent(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

schema::Result<ParsedUrl> build_url(std::string_view text, const schema::TextMap& query) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return err(std::string("control character in URL"));
  }
  std::size_t colon = text.find(':');
  if (!has_scheme(text, colon)) return err(std::string("relative URL without a base"));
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
  // The last '@' ends the user part, so "u@v@host" has the host "host". This split serves only the
  // empty-host check; the authority is copied whole.
  std::size_t at = authority.rfind('@');
  std::string_view host = authority.substr(at == std::string_view::npos ? 0 : at + 1);
  if (host.empty() || host.front() == ':') return err(std::string("empty host"));
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // The fragment is cut before '?' is looked for, so in "/a#b?c" the '?' does not start a query.
  std::string_view fragment_free = rest.substr(0, rest.find('#'));
  std::size_t question = fragment_free.find('?');
  std::string_view path = fragment_free.substr(0, question);
  // Set but empty for "/a?", unset for "/a": the first keeps its '?' even with no pairs to add.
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
      // "?a=1" with the pair b and "x y" gives "?a=1&b=x+y"; after a bare "?" the first pair takes
      // no '&'.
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
  return parsed;
}

schema::Result<ParsedUrl> parse_url(std::string_view text, const schema::TextMap& query) {
  auto parsed = build_url(text, query);
  if (!parsed) return parsed;
  // No scheme guessing: libcurl's parser is strict once the scheme is given.
  CURLU* handle = curl::api().url();
  if (handle == nullptr) return err(std::string("out of memory"));
  CURLUcode rc = curl::api().url_set(handle, CURLUPART_URL, parsed->url.c_str(), 0);
  if (rc == CURLUE_OK) {
    char* normalized = nullptr;
    rc = curl::api().url_get(handle, CURLUPART_URL, &normalized, 0);
    if (rc == CURLUE_OK) {
      parsed->url = normalized;
      curl::api().free(normalized);
    }
  }
  // Runs on success and failure alike. rc is a plain code, so it can still be turned into a
  // message once the handle is gone.
  curl::api().url_cleanup(handle);
  if (rc != CURLUE_OK) return err(std::string(curl::api().url_strerror(rc)));
  return parsed;
}

}  // namespace corvane::engine::detail
