#include "commands/collections.hpp"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cwctype>

#include "corvane/desktop/args.hpp"
#include "corvane/desktop/json_writer.hpp"
#include "fs/files.hpp"

namespace corvane::desktop::commands {

using schema::err;
using schema::Result;
using schema::Unit;

namespace {

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The text after the last dot; a name whose only dot is its first character has none.
bool has_collection_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  auto ext = name.substr(dot + 1);
  return ext == "yaml" || ext == "yml";
}

// Unicode lower case of a UTF-8 text, code point by code point.
std::string lower(std::string_view text) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + len > text.size() || utf8 == static_cast<locale_t>(0)) {
      out.append(text.substr(i));
      break;
    }
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    auto lc = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    if (lc < 0x80) {
      out.push_back(static_cast<char>(lc));
    } else if (lc < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (lc >> 6)));
      out.push_back(static_cast<char>(0x80 | (lc & 0x3F)));
    } else if (lc < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (lc >> 12)));
      out.push_back(static_cast<char>(0x80 | ((lc >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (lc & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (lc >> 18)));
      out.push_back(static_cast<char>(0x80 | ((lc >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((lc >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (lc & 0x3F)));
    }
    i += len;
  }
  return out;
}

}  // namespace

Result<std::vector<CollectionEntry>, Failure> list_collections(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return err(Failure::from_errno(errno).prefixed("cannot read " + dir + ": "));
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};

  struct Found {
    CollectionEntry entry;
    std::string key;
  };
  std::vector<Found> found;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      if (errno != 0) return err(Failure::from_errno(errno));
      break;
    }
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    std::string path = join_path(dir, name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!has_collection_extension(name)) continue;
    auto text = fs::read_text_file(path);
    if (!text) continue;
    auto collection = schema::from_yaml(*text);
    if (!collection) continue;
    std::string key = lower(collection->name);
    found.push_back({{schema::to_valid_utf8(path), std::move(collection->name)}, std::move(key)});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.key < b.key; });
  std::vector<CollectionEntry> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.entry));
  return out;
}

Result<schema::Collection, Failure> read_collection(const std::string& path) {
  auto text = fs::read_text_file(path);
  if (!text) return err(std::move(text.error()).prefixed("cannot read " + path + ": "));
  auto collection = schema::from_yaml(*text);
  if (!collection)
    return err(
        Failure::of(ErrorKind::Parse, "invalid collection " + path + ": " + collection.error()));
  return std::move(collection).value();
}

Result<Unit, Failure> write_collection(const std::string& path,
                                       const schema::Collection& collection) {
  auto text = schema::to_yaml(collection);
  if (!text) return err(Failure::of(ErrorKind::Other, "cannot serialize: " + text.error()));
  auto written = fs::write_file_atomic(path, *text);
  if (!written) return err(std::move(written.error()).prefixed("cannot write " + path + ": "));
  return Unit{};
}

Result<std::string, Failure> create_collection(const std::string& dir, const std::string& stem,
                                               const schema::Collection& collection) {
  // The stem names a file inside dir and nothing else: no folders, no hidden files, no other
  // extension.
  bool plain = !stem.empty() && stem.size() <= 100 && stem.front() != '.' &&
               stem.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
  if (!plain) {
    return err(Failure::of(ErrorKind::InvalidArgs,
                           "cannot create a collection named " + stem + ": not a plain file name"));
  }
  auto text = schema::to_yaml(collection);
  if (!text) return err(Failure::of(ErrorKind::Other, "cannot serialize: " + text.error()));
  constexpr int kAttempts = 1000;
  for (int n = 1; n <= kAttempts; ++n) {
    std::string path = join_path(dir, stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".yaml");
    auto created = fs::create_file_new(path, *text);
    if (!created) return err(std::move(created.error()).prefixed("cannot write " + path + ": "));
    if (*created) return path;
  }
  return err(Failure::of(ErrorKind::Exists, "cannot create a collection named " + stem + " in " +
                                                dir + ": every name up to " + stem + "-" +
                                                std::to_string(kAttempts) + ".yaml is taken"));
}

CommandReply list_collections_command(const Json& args, const CallContext&) {
  Args a("list_collections", args);
  auto dir = a.string("dir");
  if (!dir) return CommandReply::invalid_args(dir.error());
  auto entries = list_collections(*dir);
  if (!entries) return CommandReply::error(std::move(entries.error()));
  // Entries keep their documented key order: path, then name.
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  for (const auto& e : *entries) {
    w.begin_object().key("path").string(e.path).key("name").string(e.name).end_object();
  }
  w.end_array();
  return CommandReply::ok(std::move(out));
}

CommandReply read_collection_command(const Json& args, const CallContext&) {
  Args a("read_collection", args);
  auto path = a.string("path");
  if (!path) return CommandReply::invalid_args(path.error());
  auto collection = read_collection(*path);
  if (!collection) return CommandReply::error(std::move(collection.error()));
  return CommandReply::ok(schema::to_json_text(*collection));
}

CommandReply write_collection_command(const Json& args, const CallContext&) {
  Args a("write_collection", args);
  auto path = a.string("path");
  if (!path) return CommandReply::invalid_args(path.error());
  auto collection = a.collection("collection");
  if (!collection) return CommandReply::invalid_args(collection.error());
  auto written = write_collection(*path, *collection);
  if (!written) return CommandReply::error(std::move(written.error()));
  return CommandReply::ok(std::string("null"));
}

CommandReply create_collection_command(const Json& args, const CallContext&) {
  Args a("create_collection", args);
  auto dir = a.string("dir");
  if (!dir) return CommandReply::invalid_args(dir.error());
  auto stem = a.string("stem");
  if (!stem) return CommandReply::invalid_args(stem.error());
  auto collection = a.collection("collection");
  if (!collection) return CommandReply::invalid_args(collection.error());
  auto path = create_collection(*dir, *stem, *collection);
  if (!path) return CommandReply::error(std::move(path.error()));
  std::string out;
  JsonWriter(out).string(*path);
  return CommandReply::ok(std::move(out));
}

}  // namespace corvane::desktop::commands
