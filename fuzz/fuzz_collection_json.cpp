// The collection reader, JSON form (what write_collection receives): any bytes give a collection or
// an error; its JSON and YAML forms read back as the same collection.
#include <cstdint>
#include <string_view>

#include "corvane/schema/collection.hpp"
#include "corvane/schema/json.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = corvane::schema::parse_json(text);
  if (!json) return 0;
  auto collection = corvane::schema::collection_from_json(*json);
  if (!collection) return 0;
  auto written = corvane::schema::parse_json(corvane::schema::to_json_text(*collection));
  FUZZ_CHECK(written.ok());
  auto again = corvane::schema::collection_from_json(*written);
  FUZZ_CHECK(again.ok() && *again == *collection);
  auto yaml = corvane::schema::to_yaml(*collection);
  FUZZ_CHECK(yaml.ok());
  auto from_yaml = corvane::schema::from_yaml(*yaml);
  FUZZ_CHECK(from_yaml.ok() && *from_yaml == *collection);
  return 0;
}
