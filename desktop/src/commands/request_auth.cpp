/*
 * Decodes the sign-in arguments by wrapping them in a minimal collection, running the collection
 * reader on it and taking the parsed parts out again. Errors from that reader speak of paths in
 * the wrapper, so they are translated back to the argument the caller passed.
 */
#include "commands/request_auth.hpp"

namespace corvane::desktop::commands {

using schema::err;

schema::Result<RequestAuth> decode_request_auth(const Args& a) {
  RequestAuth out;
  auto auth = a.optional("auth", &Json::is_object, "a map or null");
  if (!auth) return err(std::move(auth.error()));
  auto providers = a.optional("authProviders", &Json::is_array, "an array or null");
  if (!providers) return err(std::move(providers.error()));
  if (*auth == nullptr && *providers == nullptr) return out;
  // The records are read as part of a collection so that they follow the same rules.
  Json holder = Json::object({{"formatVersion", Json(0)}, {"name", Json(std::string())}});
  if (*providers != nullptr) holder.set("authProviders", **providers);
  if (*auth != nullptr) {
    // Name, method and URL are fillers that give the reader a request to hang the auth on; they
    // are not returned.
    Json request = Json::object({{"name", Json(std::string())},
                                 {"method", Json(std::string("GET"))},
                                 {"url", Json(std::string())},
                                 {"auth", **auth}});
    Json::Array requests;
    requests.push_back(std::move(request));
    holder.set("requests", Json(std::move(requests)));
  }
  auto read = schema::collection_from_json(holder);
  if (!read) {
    const std::string& why = read.error();
    constexpr std::string_view kAuth = "requests[0].auth";
    if (why.starts_with(kAuth)) {
      std::string_view reason = std::string_view(why).substr(kAuth.size());
      // "requests[0].auth: bad" becomes "bad", and "requests[0].auth.x: bad" becomes "x: bad".
      if (reason.starts_with(": ")) reason.remove_prefix(2);
      if (reason.starts_with(".")) reason.remove_prefix(1);
      return err(a.invalid("auth", reason));
    }
    // Errors outside that prefix are put down to authProviders, with their path kept.
    return err(a.invalid("authProviders", why));
  }
  out.providers = std::move(read->authProviders);
  // The list is empty when only providers were given, and auth then stays unset.
  if (!read->requests.empty()) out.auth = read->requests.front().auth;
  return out;
}

}  // namespace corvane::desktop::commands
