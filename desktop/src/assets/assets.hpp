#pragma once

// The interface files held inside the program, compressed, and the rules for serving them.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::desktop::assets {

struct EmbeddedFile {
  std::string_view path;  // relative to the interface's root, "/"-separated, e.g. "assets/app.js"
  const unsigned char* data;  // zlib stream
  std::size_t compressed_size;
  std::size_t size;
};

using AssetTable = std::span<const EmbeddedFile>;

// The files generated into this build.
AssetTable embedded_files();

struct Asset {
  std::string path;  // the file actually served
  std::string mime;
  std::string body;
};

// The file for the path of an app:// address (query and fragment ignored, percent-escapes decoded).
// A path that is not held gets "index.html". Nullopt only when the table holds neither, or a file
// cannot be inflated.
std::optional<Asset> load_asset(AssetTable table, std::string_view url_path);

// The content type for a file name, by extension; text types carry "charset=utf-8".
std::string_view mime_type_for(std::string_view path);

// Sent with every file: only the program's own scripts run (no inline script, no event-handler
// attributes, no eval), nothing is fetched from or sent to another origin, and nothing is framed.
// Inline styles stay allowed: style attributes carry colours and sizes, and the code editor adds
// <style> elements; a style cannot run script.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; worker-src 'self' blob:; style-src 'self' "
    "'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; media-src 'none'; "
    "object-src 'none'; frame-src 'none'; child-src 'self' blob:; frame-ancestors 'none'; "
    "form-action 'none'; base-uri 'none'";

// The path part of an address such as "app://localhost/a/b.js?x#y" ("/a/b.js").
std::string url_path(std::string_view url);

}  // namespace corvane::desktop::assets
