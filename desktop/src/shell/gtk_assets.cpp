#include <libsoup/soup.h>

#include "shell/gtk_backend.hpp"
#include "shell/navigation.hpp"

namespace corvane::desktop::shell::gtk {

namespace {

void fail(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Streams bytes from memory; the GBytes owns what holds them and frees it once WebKit has read
// them.
void respond(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& mime,
             const char* cache, const std::string* next_piece = nullptr) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  std::string type = mime.substr(0, mime.find(';'));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", cache);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(assets::kContentSecurityPolicy).c_str());
  if (next_piece != nullptr)
    soup_message_headers_append(headers, std::string(kChannelNextHeader).c_str(),
                                next_piece->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

GBytes* bytes_of(std::string text) {
  auto* body = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
}

// The part's bytes, without a copy: the GBytes keeps the whole text alive until WebKit is done.
GBytes* bytes_of(const ChannelPiece& piece) {
  auto* text = new std::shared_ptr<const std::string>(piece.text);
  return g_bytes_new_with_free_func(
      piece.text->data() + (piece.begin - piece.text_base), piece.end - piece.begin,
      [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, text);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // One fixed origin, so that web storage stays where the last run left it.
  if (!is_app_url(uri)) return fail(request, "unknown host");
  std::string path = assets::url_path(uri);
  if (path.starts_with(kChannelPath)) {
    // Results of calls belong to the page that made them, in the window's own view.
    if (webkit_uri_scheme_request_get_web_view(request) != b.view || !b.handlers.read_channel)
      return fail(request, "not found");
    // A part not written yet is answered when it is: the request waits, held here.
    g_object_ref(request);
    Backend* backend = &b;
    b.handlers.read_channel(path, [backend, request](std::optional<ChannelPiece> piece) {
      backend->on_main([request, piece = std::move(piece)] {
        if (!piece) {
          fail(request, "not found");
        } else {
          std::string next = std::to_string(piece->end);
          respond(request, bytes_of(*piece), std::string(piece->type), "no-store",
                  piece->last ? nullptr : &next);
        }
        g_object_unref(request);
      });
    });
    return;
  }
  auto asset = assets::load_asset(*b.config.assets, uri);
  if (!asset) return fail(request, "not found");
  respond(request, bytes_of(std::move(asset->body)), asset->mime, "no-cache");
}

}  // namespace

void register_app_scheme(Backend& b) {
  webkit_web_context_register_uri_scheme(b.context, "app", on_request, &b, nullptr);
}

}  // namespace corvane::desktop::shell::gtk
