#pragma once

// The HTTP method texts, read and written by one table.

#include <array>
#include <string_view>

#include "corvane/schema/collection.hpp"

namespace corvane::schema::detail {

template <class E>
struct EnumText {
  std::string_view text;
  E value;
};

inline constexpr std::array<EnumText<HttpMethod>, 7> kHttpMethods{
    {{"GET", HttpMethod::GET},
     {"HEAD", HttpMethod::HEAD},
     {"POST", HttpMethod::POST},
     {"PUT", HttpMethod::PUT},
     {"PATCH", HttpMethod::PATCH},
     {"DELETE", HttpMethod::DELETE},
     {"OPTIONS", HttpMethod::OPTIONS}}};

}  // namespace corvane::schema::detail
