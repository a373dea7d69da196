// The collection reader, YAML form: any bytes give a collection or an error; a collection written
// back reads as the same collection.
#include <cstdint>
#include <string_view>

#include "corvane/schema/collection.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto collection = corvane::schema::from_yaml(text);
  if (!collection) return 0;
  auto yaml = corvane::schema::to_yaml(*collection);
  FUZZ_CHECK(yaml.ok());
  auto again = corvane::schema::from_yaml(*yaml);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *collection);
  return 0;
}
