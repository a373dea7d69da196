/*
 * Names the file for a step's body and writes it without replacing another. step_file_name joins
 * the run, the step, the cleaned request name and an extension chosen from the content type.
 * save_step_body splits a name at its last dot, so that a number can go before the extension when
 * the name is taken. No state is kept between calls: a free number is found by trying to create
 * the files in turn.
 */
#include "step_files.hpp"

#include <cstdio>

#include "corvane/schema/files.hpp"

namespace corvane::cli {

namespace {

std::string_view extension_for(const schema::TextMap& headers) {
  auto found = headers.find("content-type");
  if (found == headers.end()) return ".bin";
  std::string type;
  // Parameters are cut off, blanks dropped and capitals lowered, so "Text/HTML; charset=utf-8" is
  // compared as "text/html". Without a ';' the whole value is kept.
  for (char c : found->second.substr(0, found->second.find(';'))) {
    if (c != ' ' && c != '\t') type += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  auto ends_with = [&type](std::string_view tail) {
    return type.size() >= tail.size() &&
           type.compare(type.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (type == "application/json" || ends_with("+json")) return ".json";
  if (type == "application/x-ndjson" || type == "application/jsonl") return ".jsonl";
  if (type == "application/xml" || type == "text/xml" || ends_with("+xml")) return ".xml";
  if (type == "text/html") return ".html";
  if (type == "text/csv") return ".csv";
  // Has to follow the checks for xml, html and csv, which it would otherwise turn into .txt.
  if (type.rfind("text/", 0) == 0) return ".txt";
  return ".bin";
}

std::string two_digits(std::size_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02zu", n);
  return buf;
}

}  // namespace

std::string step_file_name(std::size_t run, std::size_t step, std::string_view request_name,
                           const schema::TextMap& headers) {
  constexpr std::size_t kMaxName = 80;
  std::string name;
  // A run of other bytes becomes a single '-', so "GET /users/{id}" ends as "GET-users-id" once
  // the last '-' is trimmed.
  for (unsigned char c : request_name) {
    if (name.size() >= kMaxName) break;
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (kept) {
      if (!name.empty() || (c != '.' && c != '-')) name += static_cast<char>(c);
    } else if (!name.empty() && name.back() != '-') {
      name += '-';
    }
  }
  while (!name.empty() && (name.back() == '-' || name.back() == '.')) name.pop_back();
  if (name.empty()) name = "body";
  return two_digits(run) + "-" + two_digits(step) + "-" + name +
         std::string(extension_for(headers));
}

schema::Result<std::string, schema::Failure> save_step_body(const std::string& folder,
                                                            const std::string& name,
                                                            std::string_view body) {
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  constexpr int kMaxTries = 1000;
  for (int n = 1; n <= kMaxTries; ++n) {
    std::string path = folder + "/" + (n == 1 ? name : stem + "-" + std::to_string(n) + ext);
    auto created = schema::fs::create_file_new(path, body);
    if (!created)
      return schema::err(std::move(created.error()).prefixed("cannot write " + path + ": "));
    // False means the name was taken, so "01-02-a.json" is followed by "01-02-a-2.json"; an error
    // ends the search instead.
    if (*created) return path;
  }
  return schema::err(schema::Failure::of(
      schema::ErrorKind::Exists, "cannot write " + folder + "/" + name + ": " +
                                     std::to_string(kMaxTries) + " files of that name exist"));
}

}  // namespace corvane::cli
