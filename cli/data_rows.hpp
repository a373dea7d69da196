#pragma once

// The rows of a data file that a run repeats its pipelines over: a CSV file with a header line, or
// a JSON array of objects. Each row maps column names to the texts the steps see as variables.

#include <string>
#include <string_view>
#include <vector>

#include "corvane/schema/collection.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::cli {

using DataRows = std::vector<schema::TextMap>;

// RFC 4180 fields: quoted fields may hold commas, line breaks and "" for a quote. Every row has as
// many fields as the header. The error says where (file, line) and what is wrong.
schema::Result<DataRows> parse_csv_rows(std::string_view text);

// A JSON array of objects; a value that is not a string becomes its JSON text.
schema::Result<DataRows> parse_json_rows(std::string_view text);

// Reads FILE.csv or FILE.json (by its extension); a file without rows is an error, so that a run
// cannot pass by running nothing.
schema::Result<DataRows> read_data_rows(const std::string& path);

}  // namespace corvane::cli
