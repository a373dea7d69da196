/*
 * Lists, reads, writes and creates collections kept as YAML files, and saves a single request into
 * one that another program may be editing. The functions on paths return a result or a failure;
 * the command functions at the end check the arguments, call one of them and render the outcome as
 * JSON. Saving a request reads the collection, places the request in it and writes it back,
 * comparing a stamp of the file from before the read with one from just before the write. Nothing
 * is kept between calls except the locale used for lower case.
 */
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
#include "corvane/schema/files.hpp"

namespace corvane::desktop::commands {

using schema::err;
using schema::Result;
using schema::Unit;

namespace {

// An empty dir gives the bare name, which is relative to the working directory. A trailing slash
// is not doubled: "/a/" and "b.yaml" give "/a/b.yaml".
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
  // The case must match: "a.YAML" is not taken for a collection.
  return ext == "yaml" || ext == "yml";
}

// Unicode lower case of a UTF-8 text, code point by code point.
std::string lower(std::string_view text) {
  // Made once and kept for the life of the program. Using its own locale keeps the result
  // independent of the one the program has set. It is zero when the system has no C.UTF-8, which
  // is tested below.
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
    // The lead byte alone gives the length, and the bytes after it are not checked, so the text is
    // expected to be valid UTF-8.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // A sequence cut off at the end, or a missing locale, leaves the rest as it is: without the
    // locale "AÉB" becomes "aÉB".
    if (i + len > text.size() || utf8 == static_cast<locale_t>(0)) {
      out.append(text.substr(i));
      break;
    }
    // The mask strips the length bits of the lead byte, and each further byte adds six bits. É is
    // C3 89: C3 leaves 3, and 3 shifted by six with 9 added is U+00C9. Its lower case U+00E9 is
    // written below as C3 A9.
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    auto lc = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    // The output length follows the lowered code point, not the source: the Kelvin sign U+212A
    // takes three bytes, its lower case k one.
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
    // Advances by the length read, which may differ from the length written.
    i += len;
  }
  return out;
}

// Tells whether a file changed between two looks. Device and inode show a file replaced by another
// under the same path; size and modification time show one written in place.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// No stamp when stat fails. Compared as optionals, a file that vanished or appeared between two
// looks therefore counts as changed.
std::optional<FileStamp> stamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// Places the request into the document as read, or says why it was not placed.
SaveOutcome place(std::vector<schema::Request>& requests, const schema::Request& request,
                  const std::optional<RequestOrigin>& origin, SavePlacement placement) {
  using Status = SaveOutcome::Status;
  // Without an origin there is no place to aim at, so the request is appended even when insert,
  // merge or overwrite was asked for.
  if (!origin || placement == SavePlacement::Append) {
    requests.push_back(request);
    return {Status::Saved, requests.size() - 1, std::nullopt};
  }
  if (placement == SavePlacement::Insert) {
    // The list may have shrunk since the caller saw it: index 7 in a list of 3 becomes 3, the end.
    // An iterator past the end would be undefined behaviour.
    std::size_t at = std::min(origin->index, requests.size());
    requests.insert(requests.begin() + static_cast<std::ptrdiff_t>(at), request);
    return {Status::Saved, at, std::nullopt};
  }
  // Looked up by the name the request had at its origin, so a save that renames it still finds its
  // entry.
  auto found = locate_request(requests, origin->name, origin->index);
  if (!found) return {Status::Missing, 0, std::nullopt};
  auto& entry = requests[*found];
  // A merge is refused only when the entry in the file is neither what the caller saw nor already
  // the new request. With A seen and B to save, a file holding A or B is saved, and one holding C
  // is reported as changed, with C returned. Overwrite skips this test.
  if (placement == SavePlacement::Merge && entry != origin->seen && entry != request)
    return {Status::Changed, *found, entry};
  entry = request;
  return {Status::Saved, *found, std::nullopt};
}

}  // namespace

// Prefers the hinted position when the name there matches, else the entry of that name nearest to
// it; nullopt when none has the name. On a tie the lower index stays, since only a smaller
// distance replaces it: hint 3 with matches at 1 and 5 gives 1.
std::optional<std::size_t> locate_request(const std::vector<schema::Request>& requests,
                                          const std::string& name, std::size_t hint) {
  if (hint < requests.size() && requests[hint].name == name) return hint;
  std::optional<std::size_t> best;
  // Subtracts the smaller from the larger, as the unsigned difference would wrap otherwise.
  auto distance = [hint](std::size_t i) { return i > hint ? i - hint : hint - i; };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].name == name && (!best || distance(i) < distance(*best))) best = i;
  }
  return best;
}

Result<SaveOutcome, Failure> save_request(const std::string& path, const schema::Request& request,
                                          const std::optional<RequestOrigin>& origin,
                                          SavePlacement placement) {
  // Another program may write the file while this one merges; the merge is then done again on
  // what it wrote, so that neither write is lost.
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Taken before the read: a write that falls between the two then shows as a difference below
    // and leads to another attempt. Taken after the read, it would go unnoticed.
    auto before = stamp(path);
    auto collection = read_collection(path);
    if (!collection) return err(std::move(collection.error()));
    SaveOutcome outcome = place(collection->requests, request, origin, placement);
    // A changed or missing entry returns before any write, so the file stays as it is.
    if (outcome.status != SaveOutcome::Status::Saved) return outcome;
    auto text = schema::to_yaml(*collection);
    if (!text) return err(Failure::of(ErrorKind::Other, "cannot serialize: " + text.error()));
    // Starts over from the file's present content. After five attempts that all end here, the save
    // fails with the Io error below.
    if (stamp(path) != before) continue;
    auto written = schema::fs::write_file_atomic(path, *text);
    if (!written) return err(std::move(written.error()).prefixed("cannot write " + path + ": "));
    return outcome;
  }
  return err(Failure::of(ErrorKind::Io, "cannot save into " + path +
                                            ": another program keeps changing it; try again"));
}

// A directory that cannot be read is a failure, but a file in it that cannot be read or parsed is
// just left out, so one bad file does not hide the others.
Result<std::vector<CollectionEntry>, Failure> list_collections(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return err(Failure::from_errno(errno).prefixed("cannot read " + dir + ": "));
  // Closes the directory on each way out, including the error return inside the loop.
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
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared each round because the calls further down may leave it set.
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
    // stat follows symbolic links, so a link to a regular file is listed, while a folder named
    // like a collection is not.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!has_collection_extension(name)) continue;
    auto text = schema::fs::read_text_file(path);
    if (!text) continue;
    auto collection = schema::from_yaml(*text);
    if (!collection) continue;
    // Must come before the next statement, which moves the name away.
    std::string key = lower(collection->name);
    found.push_back({{schema::to_valid_utf8(path), std::move(collection->name)}, std::move(key)});
  }
  // Ordering by the lowered name puts "Beta" after "alpha", although B is a smaller byte than a.
  // Names equal but for case keep the order in which the directory gave them.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.key < b.key; });
  std::vector<CollectionEntry> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.entry));
  return out;
}

// A file that cannot be read keeps its own failure kind, while one with invalid content gets
// Parse, so callers can tell the two apart.
Result<schema::Collection, Failure> read_collection(const std::string& path) {
  auto text = schema::fs::read_text_file(path);
  if (!text) return err(std::move(text.error()).prefixed("cannot read " + path + ": "));
  auto collection = schema::from_yaml(*text);
  if (!collection)
    return err(
        Failure::of(ErrorKind::Parse, "invalid collection " + path + ": " + collection.error()));
  return std::move(collection).value();
}

// Serializes before touching the file, so a failure there leaves it unchanged. Unlike save_request
// it does not look at what the file holds now: the whole content is replaced.
Result<Unit, Failure> write_collection(const std::string& path,
                                       const schema::Collection& collection) {
  auto text = schema::to_yaml(collection);
  if (!text) return err(Failure::of(ErrorKind::Other, "cannot serialize: " + text.error()));
  auto written = schema::fs::write_file_atomic(path, *text);
  if (!written) return err(std::move(written.error()).prefixed("cannot write " + path + ": "));
  return Unit{};
}

Result<std::string, Failure> create_collection(const std::string& dir, const std::string& stem,
                                               const schema::Collection& collection) {
  // The stem names a file inside dir and nothing else: no folders, no hidden files, no other
  // extension.
  bool plain = !stem.empty() && stem.size() <= 100 && stem.front() != '.' &&
               stem.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
  // The set of refused characters is given with its length, 2, because as a plain C string it
  // would end at the NUL and cover the slash only. A NUL in the stem would cut the path short in a
  // system call.
  if (!plain) {
    return err(Failure::of(ErrorKind::InvalidArgs,
                           "cannot create a collection named " + stem + ": not a plain file name"));
  }
  auto text = schema::to_yaml(collection);
  if (!text) return err(Failure::of(ErrorKind::Other, "cannot serialize: " + text.error()));
  constexpr int kAttempts = 1000;
  for (int n = 1; n <= kAttempts; ++n) {
    // The first try has no number: stem "api" gives api.yaml, then api-2.yaml, up to
    // api-1000.yaml.
    std::string path = join_path(dir, stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".yaml");
    auto created = schema::fs::create_file_new(path, *text);
    if (!created) return err(std::move(created.error()).prefixed("cannot write " + path + ": "));
    // False is taken to mean that the name exists, and the next number is tried; a real error has
    // already ended the loop.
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

// A bad argument answers as invalid_args; a file that cannot be read or parsed answers with the
// failure's own kind.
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
  // Checked before anything is written, so a malformed collection never reaches the file.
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
  // The reply must be JSON text, so the path is written as a JSON string and not returned bare.
  JsonWriter(out).string(*path);
  return CommandReply::ok(std::move(out));
}

CommandReply save_collection_request_command(const Json& args, const CallContext&) {
  Args a("save_collection_request", args);
  auto path = a.string("path");
  if (!path) return CommandReply::invalid_args(path.error());
  auto request = a.request("request");
  if (!request) return CommandReply::invalid_args(request.error());
  auto origin_arg = a.optional("origin", &Json::is_object, "an origin {name, index, seen} or null");
  if (!origin_arg) return CommandReply::invalid_args(origin_arg.error());
  std::optional<RequestOrigin> origin;
  // With no origin given, origin stays empty and the request is appended, whatever the placement.
  if (*origin_arg != nullptr) {
    Args o("save_collection_request", **origin_arg);
    // Puts errors found inside the origin object under the argument "origin", as the caller knows
    // it.
    auto bad = [&](const std::string& why) {
      return CommandReply::invalid_args(a.invalid("origin", why));
    };
    auto name = o.string("name");
    if (!name) return bad(name.error());
    const Json* index = (*origin_arg)->find("index");
    // An integer may be held signed or unsigned, so both are accepted; -1 and 1.5 are refused.
    bool whole =
        index != nullptr && (index->is_uint() || (index->is_int() && index->as_int() >= 0));
    if (!whole) return bad("index: expected a whole number from 0");
    auto seen = o.request("seen");
    if (!seen) return bad(seen.error());
    std::size_t at = index->is_uint() ? static_cast<std::size_t>(index->as_uint())
                                      : static_cast<std::size_t>(index->as_int());
    origin = RequestOrigin{std::move(*name), at, std::move(*seen)};
  }
  auto placement_arg = a.optional_string("placement");
  if (!placement_arg) return CommandReply::invalid_args(placement_arg.error());
  SavePlacement placement = SavePlacement::Merge;
  if (*placement_arg) {
    static constexpr std::pair<std::string_view, SavePlacement> kPlacements[] = {
        {"merge", SavePlacement::Merge},
        {"overwrite", SavePlacement::Overwrite},
        {"append", SavePlacement::Append},
        {"insert", SavePlacement::Insert}};
    auto it = std::find_if(std::begin(kPlacements), std::end(kPlacements),
                           [&](const auto& p) { return p.first == **placement_arg; });
    // An unknown word is an error rather than a silent merge.
    if (it == std::end(kPlacements)) {
      return CommandReply::invalid_args(
          a.invalid("placement", "expected merge, overwrite, append or insert"));
    }
    placement = it->second;
  }
  auto saved = save_request(*path, *request, origin, placement);
  if (!saved) return CommandReply::error(std::move(saved.error()));
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("status");
  // Changed and missing are successful replies with a status of their own, so the page can tell
  // them from a failed save.
  switch (saved->status) {
    case SaveOutcome::Status::Saved:
      w.string("saved").key("index").number(static_cast<std::uint64_t>(saved->index));
      break;
    case SaveOutcome::Status::Changed:
      w.string("changed").key("index").number(static_cast<std::uint64_t>(saved->index));
      // place fills theirs whenever it reports Changed, so it can be dereferenced here.
      w.member("theirs", *saved->theirs);
      break;
    case SaveOutcome::Status::Missing:
      // No index is sent, since the 0 that place returns with Missing points at nothing.
      w.string("missing");
      break;
  }
  w.end_object();
  return CommandReply::ok(std::move(out));
}

}  // namespace corvane::desktop::commands
