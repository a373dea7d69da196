/*
 * Checks the listing, reading, writing, merging and creating of collection files against real
 * files, with a directory for each test. Some tests call the functions directly and look at their
 * result; others send JSON arguments through the app's dispatcher and look at the reply text and
 * error kind. Afterwards most of them inspect the disk too: the bytes of the document, and the
 * count of directory entries, which reveals temporary files left behind. Tests that need a
 * process-wide limit, another user or a sudden kill do that part in a forked child.
 */
#include "commands/collections.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "commands/collections.hpp"
#include "corvane/desktop/dispatcher.hpp"
#include "corvane/schema/files.hpp"
#include "test_app.hpp"
#include "test_dir.hpp"

namespace corvane::desktop::commands {
namespace {

using testing::slurp;
using testing::TestDir;

// The smallest document that is accepted as a collection. The name goes in unquoted, so it must be
// plain YAML text.
std::string doc(const std::string& name) { return "formatVersion: 1\nname: " + name + "\n"; }

// Keeps the order of the entries, since the order is what the listing tests compare.
std::vector<std::string> names(const std::vector<CollectionEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Gives the raw folder order and includes hidden names, "." and "..", so an empty folder counts 2.
// The tests use it as the reference for ties in sorting and to count files left behind.
std::vector<std::string> readdir_order(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d)) out.push_back(e->d_name);
  ::closedir(d);
  return out;
}

// Hands back what the callback stored, so it suits commands that reply before dispatch returns.
// The callback writes to a local variable by reference and must not run later than that.
CommandReply run(std::string_view name, const Json& args) {
  CommandReply out;
  EXPECT_TRUE(test_app().dispatch(name, args, [&](CommandReply r) { out = std::move(r); }));
  return out;
}

TEST(ListCollections, KeepsOnlyCollectionDocumentsSortedByLowerCaseName) {
  TestDir d;
  d.write("a.yaml", doc("Zeta"));
  d.write("b.yml", doc("alpha"));
  d.write("c.txt", doc("text"));
  // The extension is matched by case, so this one does not appear in the expected names.
  d.write("d.YAML", doc("upper"));
  ::mkdir(d.file("e.yaml").c_str(), 0755);
  // A name that is nothing but the extension is passed over, while a hidden file with a stem
  // before it is listed.
  d.write(".yaml", doc("dot"));
  d.write(".hidden.yaml", doc("hidden"));
  // A document that cannot be read as a collection is left out quietly; one bad file must not fail
  // the whole listing.
  d.write("invalid.yaml", "name: no version\n");
  d.write("broken.yaml", "formatVersion: [\n");
  d.write("latin1.yaml", "formatVersion: 1\nname: caf\xe9\n");
  // The target is not listed under its own name because of its extension, but it is through the
  // link, which is followed. The dangling link is skipped.
  d.write("target.txt", doc("linked"));
  ::symlink(d.file("target.txt").c_str(), d.file("link.yaml").c_str());
  ::symlink(d.file("nowhere.yaml").c_str(), d.file("dangling.yaml").c_str());

  auto entries = list_collections(d.path());
  ASSERT_TRUE(entries.ok()) << entries.error().text;
  // Byte order would put "Zeta" first, since 'Z' is less than 'a'; sorting by lower case puts it
  // last.
  EXPECT_EQ(names(*entries), (std::vector<std::string>{"alpha", "hidden", "linked", "Zeta"}));
  EXPECT_EQ((*entries)[0].path, d.file("b.yml"));
  EXPECT_EQ((*entries)[3].path, d.file("a.yaml"));

  // Through the command: entries keep the key order path, then name.
  auto reply = run("list_collections", Json::object({{"dir", d.path() + "/"}}));
  ASSERT_EQ(reply.kind, CommandReply::Kind::Ok) << reply.text;
  // The folder was passed with a trailing '/', and the path still has a single one before the file
  // name.
  EXPECT_EQ(reply.text.rfind("[{\"path\":\"" + d.path() + "/b.yml\",\"name\":\"alpha\"}", 0), 0u)
      << reply.text;
}

TEST(ListCollections, NamesEqualIgnoringCaseKeepTheFolderOrder) {
  TestDir d;
  d.write("one.yaml", doc("Same"));
  d.write("two.yaml", doc("same"));
  d.write("three.yaml", doc("SAME"));
  d.write("four.yaml", doc("Ärger"));
  d.write("five.yaml", doc("ärgerlich"));
  d.write("six.yaml", doc("sam"));
  // The order in which a folder yields its files cannot be known beforehand, so the expected order
  // of the three equal names is taken from the folder itself. The test passes only if sorting
  // leaves ties as they were read.
  std::vector<std::string> expected_same;
  for (const auto& n : readdir_order(d.path())) {
    if (n == "one.yaml") expected_same.push_back("Same");
    if (n == "two.yaml") expected_same.push_back("same");
    if (n == "three.yaml") expected_same.push_back("SAME");
  }
  auto entries = list_collections(d.path());
  ASSERT_TRUE(entries.ok());
  auto got = names(*entries);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], "sam");  // a prefix sorts first
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.begin() + 4), expected_same);
  // Unicode lower case: "ärger" < "ärgerlich", both after the ASCII names.
  EXPECT_EQ(got[4], "Ärger");
  EXPECT_EQ(got[5], "ärgerlich");
}

TEST(ListCollections, ErrorsAndLargeFolders) {
  TestDir d;
  auto missing = list_collections(d.file("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text,
            "cannot read " + d.file("missing") + ": No such file or directory");

  // An empty folder is a success with no entries, unlike an absent one, which is an error.
  auto empty = list_collections(d.path());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  for (int i = 0; i < 10000; ++i)
    d.write("c" + std::to_string(i) + ".yaml", doc("n" + std::to_string(i)));
  auto many = list_collections(d.path());
  ASSERT_TRUE(many.ok());
  ASSERT_EQ(many->size(), 10000u);
  // A plain byte comparison is enough here because these names are lower-case ASCII. They sort as
  // text, so n10 comes before n2.
  EXPECT_TRUE(std::is_sorted(many->begin(), many->end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
}

TEST(ReadCollection, ErrorsCarryThePathAndTheCause) {
  TestDir d;
  // The byte E9 is an accented letter in Latin-1 but is not valid UTF-8 when a line break follows
  // it.
  auto latin1 = d.write("latin1.yaml", "formatVersion: 1\nname: caf\xe9\n");
  auto invalid = d.write("invalid.yaml", "name: x\n");
  // An empty list and a key without a value both read as nothing there, and the reply leaves both
  // fields out.
  auto minimal = d.write("min.yaml", "formatVersion: 1\nname: x\nrequests: []\nenvironments:\n");

  auto r = run("read_collection", Json::object({{"path", latin1}}));
  EXPECT_EQ(r.kind, CommandReply::Kind::Error);
  EXPECT_EQ(r.text.rfind("cannot read " + latin1 + ": ", 0), 0u) << r.text;

  r = run("read_collection", Json::object({{"path", d.file("none.yaml")}}));
  EXPECT_EQ(r.text, "cannot read " + d.file("none.yaml") + ": No such file or directory");

  r = run("read_collection", Json::object({{"path", invalid}}));
  EXPECT_EQ(r.kind, CommandReply::Kind::Error);
  EXPECT_EQ(r.text.rfind("invalid collection " + invalid + ": ", 0), 0u) << r.text;
  EXPECT_NE(r.text.find("missing field `formatVersion`"), std::string::npos) << r.text;

  r = run("read_collection", Json::object({{"path", minimal}}));
  ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  EXPECT_EQ(r.text, R"({"formatVersion":1,"name":"x"})");
}

// The whole document or an error: a NUL byte used to end the read early and quietly, and the next
// save wrote the shortened document over the file.
TEST(ReadCollection, ANulByteIsAnErrorNotAShorterDocument) {
  TestDir d;
  auto path =
      d.write("requests.yaml", std::string("formatVersion: 1\nname: keep\n# \0 comment\nrequests:\n"
                                           "- name: a\n  method: GET\n  url: u\n",
                                           83));
  auto r = run("read_collection", Json::object({{"path", path}}));
  EXPECT_EQ(r.kind, CommandReply::Kind::Error);
  EXPECT_EQ(
      r.text,
      "invalid collection " + path +
          ": character U+0000 is not allowed in YAML (write it escaped in a double-quoted text) "
          "at line 3 column 3");
}

// Only regular files are read: a FIFO would block the call until a writer came, a device would
// never end.
TEST(ReadCollection, WhatIsNotARegularFileIsRefusedAtOnce) {
  TestDir d;
  const std::string fifo = d.file("requests.yaml");
  // No writer is ever attached before the read, so a plain open for reading would wait here
  // without end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {d.path(), "Is a directory"},
  };
  for (const auto& [path, message] : cases) {
    // The call runs on another thread so that the test can stop waiting for it after a time.
    auto reply = std::async(std::launch::async, [&] {
      return run("read_collection", Json::object({{"path", path}}));
    });
    // A read that did block on the FIFO is let go after a while, so the test fails instead of
    // hanging.
    if (reply.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << path << " blocked";
      // Opening the writing end releases a reader blocked on the FIFO, and closing it gives that
      // reader an end of file. O_NONBLOCK makes the open fail at once when nobody is reading.
      // Without this the get() below would hang.
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    auto r = reply.get();
    EXPECT_EQ(r.kind, CommandReply::Kind::Error);
    EXPECT_EQ(r.text, "cannot read " + path + ": " + message);
  }
}

// The same arguments give an equal collection, so a test can compare a document read back with a
// freshly built one. The counts scale the file: 2000 requests with bodies of 5000 bytes make over
// 10 MB, enough for a write to be interrupted. Each body has a line break, so multi-line text is
// covered as well.
schema::Collection sample(const std::string& name, std::size_t requests = 1,
                          std::size_t body_size = 10) {
  schema::Collection c;
  c.formatVersion = 1;
  c.name = name;
  for (std::size_t i = 0; i < requests; ++i) {
    schema::Request r;
    r.name = "r" + std::to_string(i);
    r.method = schema::HttpMethod::POST;
    r.url = "{{base}}/items/" + std::to_string(i);
    r.body = schema::Body{"text/plain", std::string(body_size, 'x') + "\nend"};
    c.requests.push_back(std::move(r));
  }
  return c;
}

TEST(WriteCollection, WritesReadsBackAndKeepsModeAndLinks) {
  TestDir d;
  std::string path = d.file("c.yaml");
  ASSERT_TRUE(write_collection(path, sample("one")).ok());
  auto back = read_collection(path);
  ASSERT_TRUE(back.ok()) << back.error().text;
  // Compares the whole collection, so a field lost or altered on the way through the file shows up
  // here.
  EXPECT_EQ(*back, sample("one"));

  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(write_collection(path, sample("two")).ok());
  struct stat st;
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits and keeps the permissions. A replacement file created with
  // default permissions would not have 0640 unless the mode was carried over.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_collection(path)->name, "two");

  // A link is written through to its target and stays a link.
  std::string link = d.file("link.yaml");
  ::symlink("c.yaml", link.c_str());
  // The link holds a relative target, which has to be resolved from the link's folder and not from
  // the working directory of the test.
  ASSERT_TRUE(write_collection(link, sample("three")).ok());
  ::lstat(link.c_str(), &st);
  // lstat looks at the link itself; stat would follow it and report a regular file even if the
  // link was intact.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_collection(path)->name, "three");

  // No temporary files are left behind.
  auto files = readdir_order(d.path());
  EXPECT_EQ(files.size(), 4u);  // . .. c.yaml link.yaml
}

TEST(WriteCollection, FailuresLeaveNothingBehind) {
  TestDir d;
  std::string path = d.file("missing/c.yaml");
  auto r =
      run("write_collection",
          Json::object({{"path", path},
                        {"collection", *schema::parse_json(R"({"formatVersion":1,"name":"x"})")}}));
  EXPECT_EQ(r.kind, CommandReply::Kind::Error);
  EXPECT_EQ(r.text, "cannot write " + path + ": No such file or directory");
  // A lacking parent folder is reported and not created on the way.
  EXPECT_FALSE(std::filesystem::exists(d.file("missing")));

  std::string existing = d.write("keep.yaml", doc("kept"));
  // Without the collection argument the call is refused before the existing file is touched.
  r = run("write_collection", Json::object({{"path", existing}}));
  EXPECT_EQ(r.error_kind, ErrorKind::InvalidArgs);
  EXPECT_EQ(slurp(existing), doc("kept"));

  ::mkdir(d.file("dir.yaml").c_str(), 0755);
  auto w = write_collection(d.file("dir.yaml"), sample("x"));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().text.rfind("cannot write " + d.file("dir.yaml") + ": ", 0), 0u);
}

// The kind comes from the failing call's errno or from the reader, never from the text; the text
// stays the user's.
TEST(CollectionCommands, ErrorsCarryTheirKind) {
  TestDir d;
  ::mkdir(d.file("not found").c_str(), 0755);
  // The folder name puts the words "not found" into the error text of a document that is really
  // badly encoded. If the kind were guessed from the message, this case would come out as NotFound
  // instead of Parse.
  std::string latin1 = d.write("not found/requests.yaml", "formatVersion: 1\nname: caf\xe9\n");
  std::string broken = d.write("broken.yaml", "formatVersion: 1\nname: [\n");
  std::string plain = d.write("plain.txt", "x");
  ::mkdir(d.file("folder.yaml").c_str(), 0755);
  struct Case {
    const char* command;
    Json args;
    ErrorKind kind;
    std::string text;
  };
  // The rows pair each kind with a cause on disk: an absent name, a file used as a folder, a
  // folder used as a file, bad bytes, bad YAML and a lacking argument. The texts are prefixes,
  // because a parser may add a position.
  for (const Case& c : std::vector<Case>{
           {"read_collection", Json::object({{"path", d.file("not found/no.yaml")}}),
            ErrorKind::NotFound,
            "cannot read " + d.file("not found/no.yaml") + ": No such file or directory"},
           {"read_collection", Json::object({{"path", d.file("plain.txt/x.yaml")}}),
            ErrorKind::NotDirectory,
            "cannot read " + d.file("plain.txt/x.yaml") + ": Not a directory"},
           {"read_collection", Json::object({{"path", latin1}}), ErrorKind::Parse,
            "cannot read " + latin1 + ": stream did not contain valid UTF-8"},
           {"read_collection", Json::object({{"path", broken}}), ErrorKind::Parse,
            "invalid collection " + broken},
           {"read_collection", Json::object({{"path", d.file("folder.yaml")}}),
            ErrorKind::NotRegularFile, "cannot read " + d.file("folder.yaml") + ": Is a directory"},
           {"write_collection",
            Json::object({{"path", d.file("gone/x.yaml")},
                          {"collection", Json::object({{"formatVersion", 1}, {"name", "x"}})}}),
            ErrorKind::NotFound,
            "cannot write " + d.file("gone/x.yaml") + ": No such file or directory"},
           {"write_collection",
            Json::object({{"path", d.file("folder.yaml")},
                          {"collection", Json::object({{"formatVersion", 1}, {"name", "x"}})}}),
            ErrorKind::NotRegularFile,
            "cannot write " + d.file("folder.yaml") + ": Is a directory"},
           {"list_collections", Json::object({{"dir", d.file("gone")}}), ErrorKind::NotFound,
            "cannot read " + d.file("gone") + ": No such file or directory"},
           {"list_collections", Json::object({{"dir", plain}}), ErrorKind::NotDirectory,
            "cannot read " + plain + ": Not a directory"},
           {"list_collections", Json::object(), ErrorKind::InvalidArgs, "invalid args `dir`"},
       }) {
    // The promise waits for the reply even if it arrives after dispatch returns or from another
    // thread.
    std::promise<CommandReply> p;
    ASSERT_TRUE(test_app().dispatch(c.command, c.args,
                                    [&p](CommandReply r) { p.set_value(std::move(r)); }));
    CommandReply r = p.get_future().get();
    EXPECT_NE(r.kind, CommandReply::Kind::Ok) << c.text;
    EXPECT_EQ(r.error_kind, c.kind) << r.text;
    EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << r.text;
    // The form sent to callers must parse as JSON and carry the same kind and message as the
    // reply, also when the message contains quotes or a path.
    auto wire = schema::parse_json(r.error_json());
    ASSERT_TRUE(wire.ok());
    EXPECT_EQ(wire->find("kind")->as_string(), schema::to_text(c.kind));
    EXPECT_EQ(wire->find("message")->as_string(), r.text);
  }
  EXPECT_EQ(slurp(latin1), "formatVersion: 1\nname: caf\xe9\n");
}

// A document of requests named by the list, each with a URL of its own.
std::string requests_doc(const std::vector<std::string>& requests) {
  std::string out = "formatVersion: 1\nname: pets\nrequests:\n";
  for (const auto& r : requests) {
    // The URL is built from the name, so a test can tell which original request ended up at which
    // place.
    out += "- name: " + r + "\n  method: GET\n  url: http://x/" + r + "\n";
  }
  return out;
}

Json request_json(const std::string& name, const std::string& url) {
  return Json::object({{"name", Json(name)}, {"method", Json("GET")}, {"url", Json(url)}});
}

// Joins name and URL, so one comparison covers the order of the requests and which of them was
// edited. An unreadable file is recorded as a failure and gives an empty list.
std::vector<std::string> request_names(const std::string& path) {
  auto c = read_collection(path);
  EXPECT_TRUE(c.ok());
  std::vector<std::string> out;
  if (!c) return out;
  for (const auto& r : c->requests) out.push_back(r.name + " " + r.url);
  return out;
}

TEST(SaveCollectionRequest, MergesIntoTheDocumentAsItIsOnDiskNow) {
  // The tab read B at index 1 of [A, B, C] with URL http://x/B and changed its URL to /edited.
  const std::vector<std::string> read_by_tab = {"A", "B", "C"};
  // Each row is one state of the file at the moment of saving. The tab's side is the same in all
  // of them, so the outcome depends on the disk and the placement alone.
  struct Case {
    const char* what;
    std::vector<std::string> on_disk;  // the document when the tab saves
    // Empty means that B still has the URL the tab read.
    std::string on_disk_b_url;         // B's URL on disk, when changed from outside
    const char* placement;
    std::string status;
    std::vector<std::string> after;  // names and URLs in the file afterwards
    // The place of the request in the file after the reply. It is left at 0 and not compared when
    // the status is "missing".
    std::size_t index = 0;
  };
  const std::string edited = "http://x/edited";
  // The request is looked up by name, and the old index settles which one is meant if several
  // share it. With B at 0 and 3 and an old index of 1, the distances are 1 and 2, so the one at 0
  // is edited. A merge goes through if the request on disk equals what the tab read or what it
  // wants to save; otherwise the answer is "changed". The placements "insert" and "append" put a
  // deleted request back at its old index or at the end.
  for (const Case& c : std::vector<Case>{
           {"unchanged file",
            read_by_tab,
            "",
            "merge",
            "saved",
            {"A http://x/A", "B " + edited, "C http://x/C"},
            1},
           {"a request added at the end from outside",
            {"A", "B", "C", "D"},
            "",
            "merge",
            "saved",
            {"A http://x/A", "B " + edited, "C http://x/C", "D http://x/D"},
            1},
           {"a request inserted before it",
            {"Z", "A", "B", "C"},
            "",
            "merge",
            "saved",
            {"Z http://x/Z", "A http://x/A", "B " + edited, "C http://x/C"},
            2},
           {"an earlier request deleted",
            {"B", "C"},
            "",
            "merge",
            "saved",
            {"B " + edited, "C http://x/C"},
            0},
           {"its request deleted",
            {"A", "C"},
            "",
            "merge",
            "missing",
            {"A http://x/A", "C http://x/C"}},
           {"its request renamed",
            {"A", "B2", "C"},
            "",
            "merge",
            "missing",
            {"A http://x/A", "B2 http://x/B2", "C http://x/C"}},
           {"its request changed",
            read_by_tab,
            "http://x/theirs",
            "merge",
            "changed",
            {"A http://x/A", "B http://x/theirs", "C http://x/C"},
            1},
           {"its request changed, overwritten",
            read_by_tab,
            "http://x/theirs",
            "overwrite",
            "saved",
            {"A http://x/A", "B " + edited, "C http://x/C"},
            1},
           {"its request changed the same way",
            read_by_tab,
            edited,
            "merge",
            "saved",
            {"A http://x/A", "B " + edited, "C http://x/C"},
            1},
           {"two of its name: the nearer one",
            {"B", "A", "Z", "B"},
            "",
            "merge",
            "saved",
            {"B " + edited, "A http://x/A", "Z http://x/Z", "B http://x/B"},
            0},
           {"deleted, put back where it was",
            {"A", "C"},
            "",
            "insert",
            "saved",
            {"A http://x/A", "B " + edited, "C http://x/C"},
            1},
           {"deleted, added at the end",
            {"A", "C"},
            "",
            "append",
            "saved",
            {"A http://x/A", "C http://x/C", "B " + edited},
            2},
       }) {
    SCOPED_TRACE(c.what);
    TestDir d;
    std::string text = requests_doc(c.on_disk);
    if (!c.on_disk_b_url.empty()) {
      // The search text is 16 characters long, the length replaced below. Its line break belongs
      // to the match, so the URL of a request such as B2 is not hit.
      auto at = text.find("url: http://x/B\n");
      ASSERT_NE(at, std::string::npos);
      text.replace(at, 16, "url: " + c.on_disk_b_url + "\n");
    }
    std::string path = d.write("pets.yaml", text);
    // Tells the command what the tab started from: the name and index to find the request by, and
    // the content it had then, to detect an edit from outside.
    Json origin = Json::object(
        {{"name", Json("B")}, {"index", Json(1)}, {"seen", request_json("B", "http://x/B")}});
    CommandReply r =
        run("save_collection_request", Json::object({{"path", Json(path)},
                                                     {"request", request_json("B", edited)},
                                                     {"origin", origin},
                                                     {"placement", Json(c.placement)}}));
    // A conflict is no error: "missing" and "changed" come as successful replies, and the caller
    // decides by the status what to do next.
    ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
    auto reply = schema::parse_json(r.text);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->find("status")->as_string(), c.status);
    if (c.status != "missing") {
      EXPECT_EQ(reply->find("index")->as_int(), static_cast<std::int64_t>(c.index));
    }
    // The reply carries the request as it is on disk, so the caller can show both versions without
    // reading the file again.
    if (c.status == "changed") {
      EXPECT_EQ(reply->find("theirs")->find("url")->as_string(), c.on_disk_b_url);
    }
    EXPECT_EQ(request_names(path), c.after);
    if (c.status != "saved") {
      EXPECT_EQ(slurp(path), text) << "nothing is written";
    }
  }
}

TEST(SaveCollectionRequest, WithoutOriginAddsAtTheEndAndErrorsKeepTheFile) {
  TestDir d;
  std::string path = d.write("pets.yaml", requests_doc({"A"}));
  CommandReply r = run("save_collection_request",
                       Json::object({{"path", Json(path)}, {"request", request_json("N", "u")}}));
  ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  // With no origin there is nothing to look for, so the request goes after A and gets index 1.
  EXPECT_EQ(r.text, R"({"status":"saved","index":1})");
  EXPECT_EQ(request_names(path), (std::vector<std::string>{"A http://x/A", "N u"}));

  std::string broken = d.write("broken.yaml", "formatVersion: 1\nname: [\n");
  // Adding to a document that cannot be parsed would lose its content, and an absent file must not
  // be created by a save; both are refused with the path in the message.
  for (const std::string& target : {broken, d.file("gone.yaml")}) {
    r = run("save_collection_request",
            Json::object({{"path", Json(target)}, {"request", request_json("N", "u")}}));
    EXPECT_NE(r.kind, CommandReply::Kind::Ok);
    EXPECT_NE(r.text.find(target), std::string::npos) << r.text;
  }
  EXPECT_EQ(slurp(broken), "formatVersion: 1\nname: [\n");
  EXPECT_FALSE(std::filesystem::exists(d.file("gone.yaml")));

  // The name matches a request in the file, but a negative index makes the origin invalid, and the
  // error says which argument is at fault.
  r = run("save_collection_request",
          Json::object({{"path", Json(path)},
                        {"request", request_json("N", "u")},
                        {"origin", Json::object({{"name", Json("A")},
                                                 {"index", Json(-1)},
                                                 {"seen", request_json("A", "u")}})}}));
  EXPECT_EQ(r.error_kind, ErrorKind::InvalidArgs) << r.text;
  EXPECT_NE(r.text.find("`origin`"), std::string::npos) << r.text;
}

TEST(CreateCollection, TakesTheNextFreeNameAndNeverReplacesAFile) {
  TestDir d;
  // What list_collections does not show must still not be overwritten: a file that is no
  // collection, and a dangling link whose target would be created.
  std::string other = d.write("shop.yaml", "not: a collection\n");
  ::symlink("elsewhere.yaml", d.file("shop-2.yaml").c_str());
  // The first free name is shop-3.yaml: shop.yaml is a file and shop-2.yaml a link. A check that
  // follows links would take the dangling one for a free name. The second round also has to step
  // over the file made by the first, which leads to shop-4.yaml.
  std::vector<std::string> made;
  for (const char* name : {"one", "two"}) {
    auto r = run("create_collection",
                 Json::object({{"dir", d.path()},
                               {"stem", "shop"},
                               {"collection",
                                *schema::parse_json(std::string(R"({"formatVersion":1,"name":")") +
                                                    name + "\"}")}}));
    ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
    // The reply is a JSON string with the path that was chosen, which the caller cannot work out
    // from the stem alone.
    made.push_back(schema::parse_json(r.text)->as_string());
  }
  EXPECT_EQ(made, (std::vector<std::string>{d.file("shop-3.yaml"), d.file("shop-4.yaml")}));
  EXPECT_EQ(read_collection(made[0])->name, "one");
  EXPECT_EQ(read_collection(made[1])->name, "two");
  EXPECT_EQ(slurp(other), "not: a collection\n");
  EXPECT_FALSE(std::filesystem::exists(d.file("elsewhere.yaml")));
  EXPECT_EQ(readdir_order(d.path()).size(),
            6u);  // . .. and the four names: no temporary file is left
}

TEST(CreateCollection, RefusesStemsThatAreNotPlainFileNames) {
  TestDir d;
  ::mkdir(d.file("sub").c_str(), 0755);
  // A stem becomes part of a path, so one that leaves the folder, enters another or hides the file
  // is refused. The one with a NUL is given its length of 3, since it would otherwise shrink to
  // "a". The last has 101 characters.
  for (std::string stem : {std::string(""), std::string("../up"), std::string("sub/x"),
                           std::string(".hidden"), std::string("a\0b", 3), std::string(101, 'a')}) {
    auto r = create_collection(d.path(), stem, sample("x"));
    EXPECT_FALSE(r.ok()) << stem;
  }
  // Both folders are counted, because a stem such as "sub/x" would have put its file in the inner
  // one.
  EXPECT_EQ(readdir_order(d.path()).size(), 3u);  // . .. sub
  EXPECT_EQ(readdir_order(d.file("sub")).size(), 2u);
  // Here the stem is fine and the folder is absent, so the error names the full path that would
  // have been written.
  auto missing = create_collection(d.file("missing"), "x", sample("x"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text,
            "cannot write " + d.file("missing") + "/x.yaml: No such file or directory");
}

TEST(ReadFile, ALimitRefusesLongerFilesWithoutReadingThem) {
  TestDir d;
  std::string path = d.write("f.json", std::string(1000, 'x'));
  struct Case {
    std::size_t limit;
    bool ok;
  };
  // The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999. A limit of 0
  // really means zero bytes and not that there is no limit.
  for (auto c : {Case{1000, true}, Case{999, false}, Case{0, false}}) {
    auto r = schema::fs::read_text_file(path, c.limit);
    EXPECT_EQ(r.ok(), c.ok) << c.limit;
    if (!c.ok) {
      EXPECT_EQ(r.error().text, "the file exceeds " + std::to_string(c.limit) + " bytes");
    }
  }
}

// A write that fails part way (here: the file size limit) leaves the old document whole.
TEST(WriteCollection, FailingPartWayKeepsTheOldDocument) {
  TestDir d;
  std::string path = d.file("c.yaml");
  ASSERT_TRUE(write_collection(path, sample("old")).ok());
  std::string before = slurp(path);

  // The size limit and the ignored signal hold for a whole process, so they are set in a child and
  // leave the other tests alone.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // By default, going past this limit kills the process with SIGXFSZ. With the signal ignored,
    // the write fails with an error that the code under test can handle. The new document has 100
    // bodies of 1000 bytes, so the failure comes after 4096 bytes are already written.
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto w = write_collection(path, sample("new", 100, 1000));
    // The child reports through its exit status, because a test failure recorded in its copy of
    // the process would not reach the parent.
    bool expected =
        !w.ok() && w.error().text.rfind("cannot write " + path + ": File too large", 0) == 0;
    ::_exit(expected ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status of its own, so that is ruled out before the
  // status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(readdir_order(d.path()).size(), 3u);  // no temporary file left
}

// A folder the user may not write to: a clear error, the document as it was, nothing left beside
// it.
TEST(WriteCollection, ReadOnlyFolderKeepsTheOldDocument) {
  TestDir d;
  std::string folder = d.file("ro");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string path = folder + "/c.yaml";
  ASSERT_TRUE(write_collection(path, sample("old")).ok());
  std::string before = slurp(path);
  // With a writable document, an implementation that wrote in place would succeed. The expected
  // refusal therefore has to come from the folder.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);  // the document itself stays writable
  // The child may run as another user, who must be able to pass through the outer directory to
  // reach the folder.
  ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
  // Without write permission on the folder, no file can be created in it or renamed over the
  // document.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

  pid_t pid = ::fork();
  // The group is changed before the user, since a process that has given up root may no longer
  // change its group. Status 2 marks a failed setup and 1 a wrong result.
  if (pid == 0) {
    // Root writes anywhere: run as an ordinary user.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto w = write_collection(path, sample("new"));
    ::_exit(!w.ok() && w.error().text == "cannot write " + path + ": Permission denied" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod(folder.c_str(), 0755);
  // The folder is made writable again before this point, because a failed assertion returns from
  // the test at once.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(readdir_order(folder).size(), 3u);  // ".", ".." and the document
}

// Killing the writer at any moment leaves either the old or the new document, never a mix.
TEST(WriteCollection, KilledWriterNeverLeavesATruncatedDocument) {
  TestDir d;
  std::string path = d.file("c.yaml");
  ASSERT_TRUE(write_collection(path, sample("old", 10)).ok());
  std::string old_text = slurp(path);
  // The path is pasted into the JSON without escaping, so it must not contain quotes or
  // backslashes.
  std::string args = R"({"path":")" + path + R"(","collection":)" +
                     schema::to_json_text(sample("new", 2000, 5000)) + "}";
  // Over 10 MB is too long for a command line argument, so the tool reads the text from a file on
  // standard input. The file lies in the watched folder and is therefore written before the
  // folder's state is first taken.
  std::string args_file = d.write("args.json", args);
  auto start_writer = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The file takes the place of descriptor 0, and the exec keeps it open, so the "-" argument
      // makes the tool read it.
      int fd = ::open(args_file.c_str(), O_RDONLY);
      ::dup2(fd, 0);
      ::execl(CORVANE_CLI_PATH, CORVANE_CLI_PATH, "call", "write_collection", "-", nullptr);
      ::_exit(127);
    }
    return pid;
  };

  // One full run tells how long a write takes here, so the kills below land inside it.
  auto t0 = std::chrono::steady_clock::now();
  pid_t full = start_writer();
  int status = 0;
  ::waitpid(full, &status, 0);
  auto total = std::chrono::steady_clock::now() - t0;
  // The measured time and the text read next mean something only if this run finished normally.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto back = read_collection(path);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(back->requests.size(), 2000u);
  // Kept as the exact bytes of a completed write, to be compared with what each killed run leaves.
  std::string new_text = slurp(path);

  // Sums up what a write can change: a temporary file alters the number of entries, a rename over
  // the document its inode, and writing in place its size. A difference in one of them shows that
  // the write has begun.
  auto folder_state = [&] {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return std::to_string(readdir_order(d.path()).size()) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size);
  };
  // Kills at fixed points of the run, then kills as soon as the folder shows the write begun.
  std::vector<double> fractions = {0.5, 0.9, 0.99, -1, -1, -1};
  // A positive value is the share of the measured run to wait before the kill; with a run of 200
  // ms, 0.9 means 180 ms. A value of -1 means watching the folder instead, which also works if
  // this run is faster or slower than the measured one.
  for (double fraction : fractions) {
    // Each round starts from the old document again, whatever the last kill left. It is built from
    // the same arguments as the first one, so its text equals old_text.
    ASSERT_TRUE(write_collection(path, sample("old", 10)).ok());
    // Taken after the old document is restored and before the writer starts. Files left by an
    // earlier kill are already counted, so they are not mistaken for a new write.
    std::string before = folder_state();
    pid_t pid = start_writer();
    if (fraction > 0) {
      std::this_thread::sleep_for(total * fraction);
    } else {
      // waitpid with WNOHANG gives 0 while the child is running, so the loop also ends when the
      // writer finishes before a change was seen.
      while (folder_state() == before && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::string text = slurp(path);
    // Both texts are right answers, since the kill may land before or after the document is
    // replaced. An empty, shortened or mixed file equals neither.
    EXPECT_TRUE(text == old_text || text == new_text)
        << (fraction > 0 ? "after a kill at a fraction " + std::to_string(fraction) + " of the run"
                         : std::string("after a kill as the write began"))
        << " the document has " << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace corvane::desktop::commands
