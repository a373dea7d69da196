/*
 * Sends a request once its variables and sign-in are filled in, and keeps secrets out of the error
 * when that fails. send() resolves the request, send_resolved() adds the credentials and picks the
 * transport, and a failure passes through SecretMask on its way out. The resolved request travels
 * by reference, so send() masks the credentials of the last attempt. Tokens are kept in the
 * session's store, or in the engine's own when none is set.
 */
#include "corvane/engine/engine.hpp"

#include "corvane/engine/mask.hpp"

namespace corvane::engine {

// Makes one pass per variable, in the map's order, so a value may itself hold the placeholder of a
// later variable. If a is `{{b}}` and b is `1`, with a first, `{{a}}` turns into `{{b}}` and then
// `1`. A placeholder without a variable stays as written.
std::string substitute(std::string_view template_text, const schema::Environment& env) {
  std::string text(template_text);
  std::string placeholder;
  std::string next;
  for (const auto& [name, value] : env.variables) {
    placeholder.assign("{{").append(name).append("}}");
    next.clear();
    next.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
      std::size_t at = text.find(placeholder, from);
      if (at == std::string::npos) break;
      next.append(text, from, at - from).append(value);
      // The search goes on in the old text, behind the placeholder, so a value that contains its
      // own placeholder cannot loop.
      from = at + placeholder.size();
    }
    next.append(text, from, std::string::npos);
    text.swap(next);
  }
  return text;
}

schema::Request resolve(const schema::Request& request, const schema::Environment& env) {
  schema::Request out;
  out.name = request.name;
  out.protocol = request.protocol;
  out.method = request.method;
  out.url = substitute(request.url, env);
  // The source is walked in its own order, so the end hint fits each insert. Only values are
  // filled in, not names.
  for (const auto& [name, value] : request.query)
    out.query.emplace_hint(out.query.end(), name, substitute(value, env));
  for (const auto& [name, value] : request.headers) {
    out.headers.emplace_hint(out.headers.end(), name, substitute(value, env));
  }
  if (request.body)
    out.body = schema::Body{request.body->contentType, substitute(request.body->content, env)};
  out.auth = request.auth;
  return out;
}

ProtocolHandler& Engine::handler_for(schema::Protocol protocol) {
  if (protocol == schema::Protocol::grpc) return grpc_;
  return http_;
}

schema::Result<OAuthToken, EngineError> Engine::oauth_token(const std::string& provider,
                                                            const schema::Environment& env,
                                                            TokenNeed need) {
  auto filled = filled_provider(provider, auth_providers_, env);
  if (!filled) return schema::err(std::move(filled).error());
  if (filled->kind != schema::AuthProviderKind::oauth2)
    return schema::err(EngineError::auth_failed("provider '" + provider + "' is not oauth2"));
  return engine::oauth_token(*filled, http_.client, session(), need, cancel_);
}

OAuthSession Engine::session() {
  OAuthSession s = oauth_;
  if (s.store == nullptr) s.store = &own_tokens_;
  return s;
}

SendResult Engine::send(const schema::Request& request, const schema::Environment& env) {
  schema::Request resolved = resolve(request, env);
  auto sent = send_resolved(request, resolved, env);
  if (sent) return sent;
  // A transport's text may quote the URL or a header as filled: never with a secret in it.
  SecretMask mask(env);
  mask.add_credentials(resolved);
  EngineError error = std::move(sent).error();
  error.payload = mask.apply(error.payload);
  return schema::err(std::move(error));
}

SendResult Engine::send_resolved(const schema::Request& request, schema::Request& resolved,
                                 const schema::Environment& env) {
  if (!resolved.auth) return handler_for(resolved.protocol).send(resolved);
  const OAuthSession oauth = session();
  std::optional<schema::AuthProvider> signed_by;
  OAuthToken used;
  auto sign_in = [&](TokenNeed need) -> OAuthSignIn {
    return
        [&, need](const schema::AuthProvider& filled) -> schema::Result<std::string, EngineError> {
          // The token's answer is the program's own, never the response the user waits for.
          auto sink = http_.client.take_body_sink();
          auto progress = http_.client.take_progress();
          auto token = engine::oauth_token(filled, http_.client, oauth, need, cancel_);
          http_.client.set_body_sink(std::move(sink));
          http_.client.set_progress(std::move(progress));
          if (!token) return schema::err(std::move(token).error());
          // Set once a token is in hand. The 401 check below uses it to tell an OAuth sign-in from
          // a request that has no token to renew.
          signed_by = filled;
          used = *token;
          return token->access_token;
        };
  };
  auto transport = apply_auth(resolved, auth_providers_, env, sign_in(TokenNeed::usable));
  if (!transport) return schema::err(std::move(transport).error());
  if (resolved.protocol != schema::Protocol::http)
    return handler_for(resolved.protocol).send(resolved);
  auto sent = http_.client.send(resolved, *transport);
  if (!signed_by || !sent || sent->status != 401) return sent;
  // The server no longer takes the token: one new token and one more try, never a loop.
  if (!renews_unattended(*signed_by, used)) {
    // A new token would need the user, so the refused one is dropped and the 401 handed back; the
    // next send then finds nothing stored.
    oauth.store->forget(token_key(oauth.scope, signed_by->name));
    return sent;
  }
  // Starts from the unfilled request again, so that nothing of the first sign-in is left. `fresh`
  // passes over the stored access token, which the server has just refused.
  resolved = resolve(request, env);
  auto renewed = apply_auth(resolved, auth_providers_, env, sign_in(TokenNeed::fresh));
  if (!renewed) return schema::err(std::move(renewed).error());
  return http_.client.send(resolved, *renewed);
}

}  // namespace corvane::engine
