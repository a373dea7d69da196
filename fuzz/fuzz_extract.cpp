// extract_value: the first line is the dotted path, the rest the response body (and a header
// value).
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/engine/engine.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nl = input.find('\n');
  std::string path(input.substr(0, nl));
  // Without a newline the whole input is the path and the body is empty; npos + 1 would wrap to 0
  // and repeat the input as body. "a.b\n{}" gives path "a.b" and body "{}".
  std::string body(nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1));
  corvane::engine::EngineResponse response;
  response.status = 200;
  response.body = body;
  response.headers["x-value"] = body;
  using corvane::schema::ExtractSource;
  for (auto from : {ExtractSource::body, ExtractSource::header, ExtractSource::status}) {
    corvane::schema::Extraction e;
    e.var = "v";
    e.from = from;
    // The header is stored as "x-value" but asked for as "X-Value", so the lookup must ignore
    // case.
    e.path = from == ExtractSource::header ? std::string("X-Value") : path;
    auto value = corvane::engine::extract_value(e, response);
    // A body extraction may fail; it only must not crash.
    if (from == ExtractSource::status) FUZZ_CHECK(value.ok() && *value == "200");
    if (from == ExtractSource::header) FUZZ_CHECK(value.ok() && *value == body);
  }
  return 0;
}
