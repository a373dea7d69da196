#include "corvane/engine/engine.hpp"

namespace corvane::engine {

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

SendResult Engine::send(const schema::Request& request, const schema::Environment& env) {
  schema::Request resolved = resolve(request, env);
  if (resolved.auth) {
    auto transport = apply_auth(resolved, auth_providers_, env);
    if (!transport) return schema::err(std::move(transport).error());
    if (resolved.protocol == schema::Protocol::http) return http_.client.send(resolved, *transport);
  }
  return handler_for(resolved.protocol).send(resolved);
}

}  // namespace corvane::engine
