// Baseline: load and parse a JSON file with simdjson's DOM API (its tape holds every value).
#include <simdjson.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  auto error = parser.load(argv[1]).get(doc);
  if (error) {
    std::fprintf(stderr, "%s\n", simdjson::error_message(error));
    return 1;
  }
  std::printf("%s\n", doc.is_object() ? "object" : "value");
  return 0;
}
