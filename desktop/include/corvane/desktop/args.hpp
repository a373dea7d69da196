#pragma once

// Decoding of a call's arguments, key by key in the order the command declares them. The first
// failure names the command and the key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/schema/collection.hpp"
#include "corvane/schema/json.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::desktop {

using schema::Json;
using schema::Result;

class Args {
 public:
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  Result<std::string> string(std::string_view key) const;
  Result<const Json*> any(std::string_view key) const;
  Result<const Json*> object(std::string_view key) const;
  // An object whose values are all strings.
  Result<schema::TextMap> text_map(std::string_view key) const;
  Result<schema::Collection> collection(std::string_view key) const;
  // One request record in the collection's JSON form.
  Result<schema::Request> request(std::string_view key) const;
  // Optional keys: missing or null reads as absent (nullptr). Every optional key is read through
  // these two; the second refuses a present value for which `is` is false, with "invalid type:
  // <found>, expected <expected>".
  const Json* optional(std::string_view key) const;
  Result<const Json*> optional(std::string_view key, bool (Json::*is)() const,
                               std::string_view expected) const;
  Result<std::optional<std::string>> optional_string(
      std::string_view key, std::string_view expected = "a string or null") const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  // An array of strings; absent reads as empty.
  Result<std::vector<std::string>> optional_strings(std::string_view key) const;
  // A whole number from 1 to 2^53 (the interface's safe integers), or `fallback` when absent.
  Result<std::uint64_t> optional_count(std::string_view key, std::uint64_t fallback) const;

  // The message for a key that is missing or holds the wrong value.
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  Result<const Json*> lookup(std::string_view key) const;
  std::string_view command_;
  const Json& args_;
};

}  // namespace corvane::desktop
