/*
 * Serves compressed files from a table in memory by the address the page asks for. load_asset
 * reduces the address to a path, decodes it, looks it up, falls back to the index page and
 * inflates the result. The content type is derived from the file that was found, not from the
 * request.
 */
#include "assets/assets.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>

namespace corvane::desktop::assets {

namespace {

constexpr std::string_view kIndex = "index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass: "%41" gives 4 * 16 + 1 = 65, "A", and "%2541" gives "%41", which is
// not decoded again. An escape that is cut short or has a non-hex digit stays as it is written.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

const EmbeddedFile* find(AssetTable table, std::string_view path) {
  for (const auto& f : table) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

std::optional<std::string> inflate(const EmbeddedFile& f) {
  std::string out(f.size, '\0');
  uLongf out_len = static_cast<uLongf>(f.size);
  int rc = ::uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len, f.data,
                        static_cast<uLong>(f.compressed_size));
  // The recorded size must match exactly: a stream that yields fewer bytes would otherwise be
  // served with zero bytes at its end.
  if (rc != Z_OK || out_len != f.size) return std::nullopt;
  return out;
}

}  // namespace

std::string url_path(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    auto slash = url.find('/');
    url = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  }
  auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  return std::string(url.empty() ? "/" : url);
}

std::string_view mime_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
      {"webmanifest", "application/manifest+json"},
  };
  auto slash = path.rfind('/');
  // Only the last path segment is searched for a dot, so "v1.2/readme" has no extension. The last
  // dot counts and case does not: "app.min.JS" is looked up as "js".
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& e : kTypes) {
    if (e.ext == ext) return e.mime;
  }
  return "application/octet-stream";
}

std::optional<Asset> load_asset(AssetTable table, std::string_view requested) {
  // The query is cut off before decoding, so an escaped "?" (%3F) remains part of the file name.
  std::string path = percent_decode(url_path(requested));
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  // Table paths have no leading slash, and a folder stands for its index page: "/" becomes
  // "index.html" and "/docs/" becomes "docs/index.html".
  if (path.empty() || path.back() == '/') path += kIndex;

  const EmbeddedFile* file = find(table, path);
  // Lets the interface load under a path that is no file: "/settings" is answered with the index
  // page, as text/html.
  if (file == nullptr) file = find(table, kIndex);
  if (file == nullptr) return std::nullopt;
  auto body = inflate(*file);
  if (!body) return std::nullopt;
  return Asset{std::string(file->path), std::string(mime_type_for(file->path)), std::move(*body)};
}

}  // namespace corvane::desktop::assets
