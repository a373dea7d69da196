// The JSON reader: any bytes give a value or an error; a value written and read again is the same
// value, in compact and pretty form.
#include <cstdint>
#include <string_view>

#include "corvane/schema/json.hpp"
#include "corvane/schema/json_tree.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = corvane::schema::parse_json(text);
  auto tree = corvane::schema::JsonTree::parse(text);
  FUZZ_CHECK(value.ok() == tree.ok());
  if (!value) return 0;
  auto compact = corvane::schema::to_json(*value);
  auto again = corvane::schema::parse_json(compact);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *value);
  FUZZ_CHECK(corvane::schema::to_json(*again) == compact);
  auto pretty = corvane::schema::parse_json(corvane::schema::to_json_pretty(*value));
  FUZZ_CHECK(pretty.ok() && *pretty == *value);
  return 0;
}
