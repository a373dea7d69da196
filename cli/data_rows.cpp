/*
 * Turns the text of a CSV or JSON file into rows of named texts, all or nothing: the first fault
 * ends the reading with an error. read_data_rows picks the parser by the file's extension and puts
 * the path before its message, so the parsers themselves name only a line or a row. CSV text is
 * first split into records, and only then are the fields matched to the header's names, while JSON
 * is parsed as one document. Both ways end in the same row type, so a caller need not know the
 * format.
 */
#include "data_rows.hpp"

#include <set>

#include "corvane/schema/files.hpp"
#include "corvane/schema/json.hpp"
#include "corvane/schema/json_unique.hpp"

namespace corvane::cli {

namespace {

using schema::err;

// 256 MiB; the shift is done in std::size_t.
constexpr std::size_t kMaxDataBytes = std::size_t{256} << 20;

struct Record {
  std::vector<std::string> fields;
  std::size_t line = 0;  // where it starts, from 1
};

// Walks the text once, one record per outer round and one field per inner round. The line a,"x
// ""y""" gives the two fields a and x "y".
schema::Result<std::vector<Record>> split_records(std::string_view text) {
  std::vector<Record> records;
  std::size_t line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    Record record{{}, line};
    std::string field;
    bool quoted_seen = false;
    for (;;) {
      // A quote opens a quoted field only as its first character; in ab"c it is plain text.
      if (i < text.size() && text[i] == '"' && field.empty() && !quoted_seen) {
        // Kept because an unclosed field runs to the end of the file, where the current line would
        // no longer help to find it.
        const std::size_t opened = line;
        ++i;
        for (;;) {
          if (i >= text.size())
            return err("line " + std::to_string(opened) + ": a quoted field is not closed");
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          // Line breaks inside quotes belong to the field but still count, so later messages give
          // the right line.
          if (text[i] == '\n') ++line;
          field += text[i++];
        }
        quoted_seen = true;
        if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
          return err("line " + std::to_string(line) +
                     ": a quoted field goes on after its closing quote");
        }
        continue;
      }
      // The end of the text closes a field too, so the last line needs no line break.
      if (i >= text.size() || text[i] == ',' || text[i] == '\n' || text[i] == '\r') {
        record.fields.push_back(std::move(field));
        field.clear();
        quoted_seen = false;
        if (i < text.size() && text[i] == ',') {
          // The record goes on after a comma, so a line ending in one has an empty last field.
          ++i;
          continue;
        }
        // CR LF, a lone LF and a lone CR each end one line.
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
        ++line;
        break;
      }
      field += text[i++];
    }
    // A blank line holds no record (a one-column file has no other way to show an empty value).
    if (record.fields.size() == 1 && record.fields[0].empty()) continue;
    records.push_back(std::move(record));
  }
  return records;
}

// "an object", "a string", "null": what a JSON value is, for messages.
std::string kind_of(const schema::Json& value) {
  std::string_view name = value.type_name();
  if (value.is_null()) return std::string(name);
  return (name.front() == 'a' || name.front() == 'o' ? "an " : "a ") + std::string(name);
}

}  // namespace

schema::Result<DataRows> parse_csv_rows(std::string_view text) {
  // A byte order mark would otherwise become part of the first column's name.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto records = split_records(text);
  if (!records) return err(std::move(records).error());
  if (records->empty()) return err(std::string("the file is empty: it needs a header line"));
  const auto& header = records->front().fields;
  // The views point into the header record, which lives until the function returns.
  std::set<std::string_view> names;
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (header[c].empty())
      return err("line 1: column " + std::to_string(c + 1) + " of the header has no name");
    if (!names.insert(header[c]).second)
      return err("line 1: the header names '" + header[c] + "' twice");
  }
  DataRows rows;
  rows.reserve(records->size() - 1);
  for (std::size_t r = 1; r < records->size(); ++r) {
    const auto& record = (*records)[r];
    if (record.fields.size() != header.size()) {
      return err("line " + std::to_string(record.line) + ": " +
                 std::to_string(record.fields.size()) + " fields where the header has " +
                 std::to_string(header.size()));
    }
    schema::TextMap row;
    for (std::size_t c = 0; c < header.size(); ++c) row.emplace(header[c], record.fields[c]);
    rows.push_back(std::move(row));
  }
  return rows;
}

schema::Result<DataRows> parse_json_rows(std::string_view text) {
  auto document = schema::parse_json_unique_keys(text);
  if (!document) return err("not JSON: " + document.error());
  if (!document->is_array()) {
    return err("a JSON data file must be an array of objects, one per row, not " +
               kind_of(*document));
  }
  DataRows rows;
  rows.reserve(document->size());
  std::size_t index = 0;
  for (const auto& item : document->as_array()) {
    ++index;
    if (!item.is_object()) {
      return err("row " + std::to_string(index) + " is " + kind_of(item) + ", not an object");
    }
    schema::TextMap row;
    // A string goes in without its quotes and any other value as JSON text: {"id":7,"tag":"x"}
    // gives 7 and x.
    for (const auto& m : item.as_object())
      row.emplace(m.key, m.value.is_string() ? m.value.as_string() : schema::to_json(m.value));
    rows.push_back(std::move(row));
  }
  return rows;
}

schema::Result<DataRows> read_data_rows(const std::string& path) {
  auto ends_with = [&](std::string_view tail) {
    if (path.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
      // Only the path is folded to lower case, so tail must be given in lower case; DATA.CSV
      // matches .csv.
      char c = path[path.size() - tail.size() + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != tail[i]) return false;
    }
    return true;
  };
  const bool csv = ends_with(".csv");
  if (!csv && !ends_with(".json"))
    return err("data file " + path + ": name it .csv or .json to say its format");
  auto text = schema::fs::read_text_file(path, kMaxDataBytes);
  if (!text) return err("cannot read " + path + ": " + text.error().text);
  auto rows = csv ? parse_csv_rows(*text) : parse_json_rows(*text);
  if (!rows) return err("data file " + path + ": " + rows.error());
  if (rows->empty()) return err("data file " + path + " has no rows");
  return rows;
}

}  // namespace corvane::cli
