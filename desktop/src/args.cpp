/*
 * Reads one command's arguments out of a JSON object, turning each into a typed value or an error
 * text that names both the command and the key. Required readers go through lookup, which fails
 * only when the key is absent, and then check the type themselves. The optional readers search
 * args_ directly, because for them an absent key and an explicit null mean the same.
 */
#include "corvane/desktop/args.hpp"

#include <cmath>

namespace corvane::desktop {

using schema::err;

std::string Args::missing(std::string_view key) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
         "`: command " + std::string(command_) + " missing required key " + std::string(key);
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
         "`: " + std::string(reason);
}

// An explicit null counts as present here, so it is left to the caller's type check to refuse it.
// The pointer refers into args_ and must not outlive that JSON.
Result<const Json*> Args::lookup(std::string_view key) const {
  const Json* v = args_.find(key);
  if (v == nullptr) return err(missing(key));
  return v;
}

// Applies no type check, so a null value is passed on as well.
Result<const Json*> Args::any(std::string_view key) const { return lookup(key); }

Result<std::string> Args::string(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return err(std::move(v.error()));
  if (!(*v)->is_string()) {
    return err(
        invalid(key, "invalid type: " + std::string((*v)->type_name()) + ", expected a string"));
  }
  return (*v)->as_string();
}

Result<const Json*> Args::object(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return v;
  if (!(*v)->is_object()) {
    return err(
        invalid(key, "invalid type: " + std::string((*v)->type_name()) + ", expected a map"));
  }
  return v;
}

// All or nothing: the first value that is not a string fails the whole map, and the error names
// that inner key as well as the argument.
Result<schema::TextMap> Args::text_map(std::string_view key) const {
  auto v = object(key);
  if (!v) return err(std::move(v.error()));
  schema::TextMap map;
  for (const auto& m : (*v)->as_object()) {
    if (!m.value.is_string()) {
      return err(invalid(key, "invalid type: " + std::string(m.value.type_name()) +
                                  ", expected a string for key `" + m.key + "`"));
    }
    map.emplace(m.key, m.value.as_string());
  }
  return map;
}

Result<schema::Collection> Args::collection(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return err(std::move(v.error()));
  auto c = schema::collection_from_json(**v);
  // The schema's own error becomes the reason, so the reply still names the command and key.
  if (!c) return err(invalid(key, c.error()));
  return std::move(c).value();
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  const Json* v = args_.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) {
    return err(invalid(
        key, "invalid type: " + std::string(v->type_name()) + ", expected a string or null"));
  }
  return std::optional<std::string>{v->as_string()};
}

Result<std::uint64_t> Args::optional_count(std::string_view key, std::uint64_t fallback) const {
  const Json* v = args_.find(key);
  if (v == nullptr || v->is_null()) return fallback;
  constexpr double kMax = 9007199254740992.0;  // 2^53
  double d = v->to_double();
  // Floor leaves only whole numbers unchanged: 3.0 passes, while 1.5 gives 1 and is refused. Zero
  // is whole but falls below the lower bound of 1.
  bool whole = v->is_number() && std::floor(d) == d;
  if (!whole || d < 1 || d > kMax) {
    return err(
        invalid(key, "expected a whole number from 1 to 9007199254740992, found " +
                         (v->is_number() ? schema::to_json(*v) : std::string(v->type_name()))));
  }
  // Exact, since the checks above leave only whole values within the range where a double holds
  // every integer.
  return static_cast<std::uint64_t>(d);
}

}  // namespace corvane::desktop
