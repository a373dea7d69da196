/*
 * Reads a command's arguments out of its JSON by key, and turns a missing or mistyped one into an
 * error text that names the key and the command. The required readers go through lookup, which
 * fails when the key is absent; the optional ones go through optional, which treats an explicit
 * null as absent. Pointers handed out here point into the arguments and last no longer than they
 * do.
 */
#include "corvane/desktop/args.hpp"

#include <cmath>

namespace corvane::desktop {

using schema::err;

// For the key dir of folder.watch, the text ends with: command folder.watch missing required key
// dir.
std::string Args::missing(std::string_view key) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
         "`: command " + std::string(command_) + " missing required key " + std::string(key);
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
         "`: " + std::string(reason);
}

// A key that is present with a null value is found here, so string and object report it as a wrong
// type and not as missing, while any accepts it.
Result<const Json*> Args::lookup(std::string_view key) const {
  const Json* v = args_.find(key);
  if (v == nullptr) return err(missing(key));
  return v;
}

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

Result<schema::TextMap> Args::text_map(std::string_view key) const {
  auto v = object(key);
  if (!v) return err(std::move(v.error()));
  schema::TextMap map;
  // One value that is not a string fails the whole map, and the message names that entry's key as
  // well as the argument's.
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
  if (!c) return err(invalid(key, c.error()));
  return std::move(c).value();
}

Result<schema::Request> Args::request(std::string_view key) const {
  auto v = object(key);
  if (!v) return err(std::move(v.error()));
  // The collection reader is the one reader of request records; a document around the record lets
  // it check this one the same way.
  Json requests = Json::array();
  requests.push_back(**v);
  Json doc = Json::object(
      {{"formatVersion", Json(1)}, {"name", Json(std::string())}, {"requests", requests}});
  auto c = schema::collection_from_json(doc);
  if (!c) return err(invalid(key, c.error()));
  return std::move(c->requests.front());
}

const Json* Args::optional(std::string_view key) const {
  const Json* v = args_.find(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

// The result has two levels: an error is a wrong type, while success with a null pointer means the
// key was not given. Callers must test both before they read the value.
Result<const Json*> Args::optional(std::string_view key, bool (Json::*is)() const,
                                   std::string_view expected) const {
  const Json* v = optional(key);
  if (v != nullptr && !(v->*is)()) {
    return err(invalid(key, "invalid type: " + std::string(v->type_name()) + ", expected " +
                                std::string(expected)));
  }
  return v;
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key,
                                                         std::string_view expected) const {
  auto v = optional(key, &Json::is_string, expected);
  if (!v) return err(std::move(v.error()));
  if (*v == nullptr) return std::optional<std::string>{};
  return std::optional<std::string>{(*v)->as_string()};
}

// A missing key, a null and an empty array all give an empty list, so the caller cannot tell them
// apart.
Result<std::vector<std::string>> Args::optional_strings(std::string_view key) const {
  auto v = optional(key, &Json::is_array, "an array of strings");
  if (!v) return err(std::move(v.error()));
  std::vector<std::string> out;
  if (*v == nullptr) return out;
  for (const Json& e : (*v)->as_array()) {
    if (!e.is_string()) {
      return err(invalid(
          key, "invalid type: " + std::string(e.type_name()) + " in the array, expected a string"));
    }
    out.push_back(e.as_string());
  }
  return out;
}

Result<std::optional<bool>> Args::optional_bool(std::string_view key) const {
  auto v = optional(key, &Json::is_bool, "a boolean");
  if (!v) return err(std::move(v.error()));
  if (*v == nullptr) return std::optional<bool>{};
  return std::optional<bool>{(*v)->as_bool()};
}

// The fallback is returned as it is, without the range check below.
Result<std::uint64_t> Args::optional_count(std::string_view key, std::uint64_t fallback) const {
  const Json* v = optional(key);
  if (v == nullptr) return fallback;
  // Up to this bound a double holds every whole number exactly, so the cast at the end loses
  // nothing.
  constexpr double kMax = 9007199254740992.0;  // 2^53
  double d = v->to_double();
  // NaN and fractions fail the floor comparison, and an infinity passes it but fails the upper
  // bound. So 3.0 gives 3, while 0, 1.5 and the string "5" are refused.
  bool whole = v->is_number() && std::floor(d) == d;
  if (!whole || d < 1 || d > kMax) {
    return err(
        invalid(key, "expected a whole number from 1 to 9007199254740992, found " +
                         (v->is_number() ? schema::to_json(*v) : std::string(v->type_name()))));
  }
  return static_cast<std::uint64_t>(d);
}

}  // namespace corvane::desktop
