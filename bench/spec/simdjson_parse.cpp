// Baseline: read a JSON file and visit every value with simdjson's On-Demand API (strings
// unescaped, numbers parsed), building nothing. Prints the number of values.
#include <simdjson.h>

#include <cstdio>

namespace od = simdjson::ondemand;

// Walks depth first and stops at the first error. On-Demand reads the text forward only, so a
// child is used up before the next is asked for. Keys are not counted: {"a":[1,2]} gives 4.
static bool visit(od::value v, std::size_t& count) {
  ++count;
  od::json_type t;
  if (v.type().get(t)) return false;
  switch (t) {
    case od::json_type::object:
      for (auto field : v.get_object()) {
        std::string_view key;
        od::value child;
        if (field.unescaped_key().get(key) || field.value().get(child) || !visit(child, count)) return false;
      }
      return true;
    case od::json_type::array:
      for (auto item : v.get_array()) {
        od::value child;
        if (item.get(child) || !visit(child, count)) return false;
      }
      return true;
    case od::json_type::string: {
      std::string_view s;
      return !v.get_string().get(s);
    }
    case od::json_type::number: {
      double d;
      // A number that does not convert to a double still counts, as long as it has raw text.
      if (v.get_double().get(d)) {
        std::string_view raw = v.raw_json_token();
        return !raw.empty();
      }
      return true;
    }
    case od::json_type::boolean: {
      bool b;
      return !v.get_bool().get(b);
    }
    case od::json_type::null: return v.is_null();
  }
  return false;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  simdjson::padded_string text;
  // The parser may read a little past the end of the text, which the padding allows.
  if (simdjson::padded_string::load(argv[1]).get(text)) return 1;
  od::parser parser;
  od::document doc;
  // The document points into text and parser, so both must outlive it.
  if (parser.iterate(text).get(doc)) return 1;
  od::value root;
  if (doc.get_value().get(root)) return 1;
  std::size_t count = 0;
  if (!visit(root, count)) return 1;
  std::printf("%zu values\n", count);
  return 0;
}
