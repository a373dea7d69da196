/*
 * Turns the JSON arguments of one call into an HTTP request, sends it with an engine made for that
 * call and builds the JSON reply. The arguments are decoded and the method is parsed before the
 * engine is set up, so a malformed call sends nothing. The body then leaves in one of three ways:
 * into a file, through a channel opened when the head arrives, or with the reply once the send is
 * over. Successful replies of all three are written by send_response_json, which keeps their shape
 * the same. Cookies come in as text and go back as text, since the engine ends with the call.
 */
#include "commands/request.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "commands/network.hpp"
#include "commands/oauth.hpp"
#include "commands/request_auth.hpp"
#include "corvane/desktop/args.hpp"
#include "corvane/desktop/json_writer.hpp"
#include "corvane/engine/engine.hpp"
#include "corvane/engine/file_sink.hpp"

namespace corvane::desktop::commands {

using schema::err;

schema::Result<schema::HttpMethod> parse_method(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // Only ASCII letters are shifted, as 'g' (103) to 'G' (71); other bytes stay as they are,
    // whatever the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  using schema::HttpMethod;
  for (HttpMethod m : {HttpMethod::GET, HttpMethod::HEAD, HttpMethod::POST, HttpMethod::PUT,
                       HttpMethod::PATCH, HttpMethod::DELETE, HttpMethod::OPTIONS}) {
    if (schema::to_text(m) == upper) return m;
  }
  return err("unsupported method: " + upper);
}

namespace {

// "body" may be missing or null (no body), or an object with both of its keys.
schema::Result<std::optional<schema::Body>> decode_body(const Args& a) {
  auto found = a.optional("body", &Json::is_object, "a map or null");
  if (!found) return err(std::move(found.error()));
  const Json* body = *found;
  if (body == nullptr) return std::optional<schema::Body>{};
  schema::Body out;
  // Pairs each key with the member it fills, so both get the same checks. The order decides which
  // error comes first: an empty object is reported as missing `contentType`. Other keys are
  // ignored.
  for (auto [key, field] :
       {std::pair{"contentType", &out.contentType}, std::pair{"content", &out.content}}) {
    const Json* v = body->find(key);
    if (v == nullptr) return err(a.invalid("body", "missing field `" + std::string(key) + "`"));
    if (!v->is_string()) {
      return err(a.invalid("body", "invalid type: " + std::string(v->type_name()) +
                                       ", expected a string for `" + std::string(key) + "`"));
    }
    *field = v->as_string();
  }
  return std::optional<schema::Body>{std::move(out)};
}

// The body goes straight to the file, never into memory, so no maximum size applies; the file
// appears whole once the send has completed, and nothing is left of it otherwise.
CommandReply send_to_file(engine::Engine& engine, const schema::Request& request,
                          const schema::Environment& env, const std::string& path,
                          const std::optional<std::string>& cookie_jar) {
  if (path.empty()) return CommandReply::error(ErrorKind::InvalidArgs, "saveTo is empty");
  auto file = engine::FileSink::open(path);
  if (!file) return CommandReply::error(file.error().kind, file.error().text);
  engine.set_body_sink(file->sink());
  auto sent = engine.send(request, env);
  // The file's own failure is looked at before the result of the send, so a failed write is
  // reported with its own kind and text rather than with whatever the send made of it.
  if (file->failure()) return CommandReply::error(file->failure()->kind, file->failure()->text);
  if (!sent) return CommandReply::error(sent.error().error_kind(), sent.error().text());
  // Reached only when both the writes and the send succeeded; the count it gives is the size
  // reported under "saved".
  auto bytes = file->finish();
  if (!bytes) return CommandReply::error(bytes.error().kind, bytes.error().text);
  std::optional<std::string> jar;
  // Read after the send, so that cookies set by the response are included.
  if (cookie_jar) jar = engine.cookies();
  const SavedBody saved{path, *bytes};
  return CommandReply::ok(send_response_json(*sent, std::nullopt, std::nullopt, jar, &saved));
}

}  // namespace

Json progress_json(const std::string& call_id, const engine::TransferProgress& p) {
  // Tests presence, not value: a total of 0 is written as 0, and only an unknown total becomes
  // null.
  auto total = [](std::optional<std::uint64_t> n) { return n ? Json(*n) : Json(); };
  return Json::object({{"callId", Json(call_id)},
                       {"sent", Json(p.sent)},
                       {"sendTotal", total(p.send_total)},
                       {"received", Json(p.received)},
                       {"receiveTotal", total(p.receive_total)},
                       {"elapsedMs", Json(p.elapsed_ms)}});
}

// Where the body is found follows a fixed precedence: saved first, then body_url, then the text in
// response.body. body_bytes is read only together with body_url.
std::string send_response_json(const engine::EngineResponse& response,
                               std::optional<std::string_view> body_url,
                               std::optional<std::size_t> body_bytes,
                               std::optional<std::string_view> cookie_jar, const SavedBody* saved) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("status").number(response.status).member("headers", response.headers);
  if (saved) {
    w.key("body").string("");
  } else if (body_url) {
    w.key("body").channel(*body_url, body_bytes);
  } else {
    w.key("body").string(response.body);
  }
  w.key("duration_ms").number(response.duration_ms);
  w.key("httpVersion").string(response.http_version);
  if (cookie_jar) w.key("cookieJar").string(*cookie_jar);
  if (saved) {
    w.key("saved").begin_object().key("path").string(saved->path);
    w.key("bytes").number(saved->bytes).end_object();
  }
  w.end_object();
  return out;
}

// Arguments are decoded one by one and the first bad one ends the call, so the order here decides
// which error is reported. Up to the parsing of the method, all failures are of the
// invalid-arguments kind.
CommandReply send_request_command(const Json& args, const CallContext& call) {
  Args a("send_request", args);
  auto method = a.string("method");
  if (!method) return CommandReply::invalid_args(method.error());
  auto url = a.string("url");
  if (!url) return CommandReply::invalid_args(url.error());
  auto query = a.text_map("query");
  if (!query) return CommandReply::invalid_args(query.error());
  auto headers = a.text_map("headers");
  if (!headers) return CommandReply::invalid_args(headers.error());
  auto body = decode_body(a);
  if (!body) return CommandReply::invalid_args(body.error());
  auto variables = a.text_map("envVariables");
  if (!variables) return CommandReply::invalid_args(variables.error());
  auto max_body = a.optional_count("maxBodyBytes", engine::kDefaultMaxBodyBytes);
  if (!max_body) return CommandReply::invalid_args(max_body.error());
  // Registered by the dispatcher for cancel_call; only its type is checked here.
  auto call_id = a.optional_string("callId");
  if (!call_id) return CommandReply::invalid_args(call_id.error());
  auto network = decode_network(a);
  if (!network) return CommandReply::invalid_args(network.error());

  auto auth = decode_request_auth(a);
  if (!auth) return CommandReply::invalid_args(auth.error());
  auto cookie_jar = a.optional_string("cookieJar");
  if (!cookie_jar) return CommandReply::invalid_args(cookie_jar.error());
  auto stream = a.optional_bool("stream");
  if (!stream) return CommandReply::invalid_args(stream.error());
  auto scope = a.optional_string("authScope");
  if (!scope) return CommandReply::invalid_args(scope.error());
  auto save_to = a.optional_string("saveTo");
  if (!save_to) return CommandReply::invalid_args(save_to.error());

  // Comes after all the decoding, so a call with both an unknown method and a mistyped saveTo is
  // told about saveTo. An unknown method is a well-formed argument with an unusable value, hence
  // InvalidRequest.
  auto parsed = parse_method(*method);
  if (!parsed) return CommandReply::error(ErrorKind::InvalidRequest, parsed.error());

  schema::Request request;
  request.name = "ad-hoc";
  request.protocol = schema::Protocol::http;
  request.method = *parsed;
  request.url = std::move(*url);
  request.query = std::move(*query);
  request.headers = std::move(*headers);
  request.body = std::move(*body);
  request.auth = std::move(auth->auth);
  const schema::Environment env{"selected", std::move(*variables)};

  engine::Engine engine;
  engine.set_max_body_bytes(*max_body);
  engine.set_cancel(call.cancel);
  engine.set_network(std::move(*network));
  engine.set_auth_providers(std::move(auth->providers));
  engine.set_oauth(oauth_session(scope->value_or(""), call.events));
  // A jar that cannot be loaded ends the call before anything is sent. The same optional later
  // decides whether the reply carries the cookies back.
  if (*cookie_jar) {
    auto loaded = engine.use_cookies(**cookie_jar);
    if (!loaded) return CommandReply::error(loaded.error().error_kind(), loaded.error().text());
  }
  // Progress needs both an id to label the events and somewhere to send them. The id is copied
  // into the callback, while call is held by reference; that holds because the engine is local and
  // does not outlive this function.
  if (*call_id && call.events) {
    engine.set_progress(
        engine::ProgressWatch{[id = **call_id, &call](const engine::TransferProgress& p) {
          call.emit(std::string(kRequestProgressEvent), progress_json(id, p));
        }});
  }
  // Tested before streaming, so saveTo wins when a call asks for both.
  if (*save_to) return send_to_file(engine, request, env, **save_to, *cookie_jar);
  // Streaming also needs a channel opener and an early reply from the caller. Without either of
  // them, the call goes on as an ordinary send.
  if (stream->value_or(false) && call.open_stream && call.reply_now) {
    // The head is the reply; the body goes to a channel as it arrives, until the server ends it,
    // the call is cancelled or the page stops reading. The cookies the head set are in the store
    // by then.
    std::optional<StreamChannel> channel;
    // Both variables are set inside the sink's callbacks and read after the send returns: channel
    // shows that streaming began, and too_long that the head was refused for its size.
    std::optional<std::uint64_t> too_long;
    engine.set_body_sink(engine::BodySink{
        [&](const engine::EngineResponse& head) {
          // A body known to be over the maximum is refused before any of it
          // reaches the page, which can then send it to a file instead.
          if (auto length = engine::content_length(head); length && *length > *max_body) {
            // The comparison is strict: with a maximum of 1000, a length of 1000 passes and 1001
            // is refused. A head that gives no length is not stopped here.
            too_long = length;
            return false;
          }
          channel = call.open_stream();
          // Without a channel no early reply has gone out, so the outcome of the send below
          // becomes the reply.
          if (!channel) return false;
          std::optional<std::string> jar;
          if (*cookie_jar) jar = engine.cookies();
          // The channel must be open by now, as the reply carries its address. The size is left
          // unset because the body is still arriving. The callback for the bytes uses channel
          // unchecked, relying on this one having returned true first.
          call.reply_now(
              CommandReply::ok(send_response_json(head, channel->url, std::nullopt, jar)));
          return true;
        },
        [&](std::string_view bytes) { return channel->write(bytes); }});
    auto streamed = engine.send(request, env);
    // Closed on success and failure alike, before any of the returns below, so that the reader of
    // the channel is not left waiting for more.
    if (channel) channel->close();
    // Tested before the result of the send, so that a refused head is reported with both sizes.
    if (too_long)
      return CommandReply::error(
          ErrorKind::TooLarge, "response body of " + std::to_string(*too_long) + " bytes exceeds " +
                                   std::to_string(*max_body) + " bytes");
    if (!streamed)
      return CommandReply::error(streamed.error().error_kind(), streamed.error().text());
    return CommandReply::ok(send_response_json(*streamed));
  }
  auto sent = engine.send(request, env);
  if (!sent) return CommandReply::error(sent.error().error_kind(), sent.error().text());
  std::optional<std::string> jar;
  if (*cookie_jar) jar = engine.cookies();
  if (call.to_channel) {
    // The size is taken before the body is handed over, so it does not depend on what becomes of
    // the text there. When to_channel gives no address, control falls through to the inline reply,
    // which reads the body again.
    std::size_t bytes = sent->body.size();
    if (auto body_url = call.to_channel(sent->body))
      return CommandReply::ok(send_response_json(*sent, *body_url, bytes, jar));
  }
  // The 0 is never written, because without a body address the size is not used.
  return CommandReply::ok(send_response_json(*sent, std::nullopt, 0, jar));
}

}  // namespace corvane::desktop::commands
