/*
 * Tests the program's services, the bridge in front of them and a few helpers (digests,
 * navigation, assets) without a window. Service tests mostly go through Harness, which puts
 * key-value stores, SQLite databases and an event hub over a temporary folder into one registry;
 * messages are sent as JSON text to a Bridge and the reply callback is waited on. Channel tests
 * put or stream texts into Channels and read them back by address, with extra threads where a
 * producer is expected to block. Steps inside a test often build on earlier ones, such as an
 * address already read, a file left on disk or a database closed, so their order matters.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app_test_support.hpp"
#include "assets/assets.hpp"
#include "bridge/allow_list.hpp"
#include "bridge/bridge.hpp"
#include "bridge/channels.hpp"
#include "bridge/events.hpp"
#include "bridge/serial_queue.hpp"
#include "corvane/engine/sha256.hpp"
#include "services/kv_store.hpp"
#include "services/migrations.hpp"
#include "services/sql.hpp"
#include "shell/navigation.hpp"
#include "test_app.hpp"

namespace corvane::desktop {
namespace {

using bridge::AllowList;
using bridge::Bridge;
using bridge::EventHub;
using bridge::ServiceRegistry;
using schema::Json;
using schema::parse_json;
using services::KvStores;
using services::SqlService;
using testing::Captured;
using testing::TempDir;

// Dereferences the result without a check, so it is meant for text that has to be JSON at that
// point; where the text itself is in question, a test calls parse_json and asserts first.
Json parse(const std::string& text) { return *parse_json(text); }

// Calls a service and waits for its reply, which may come from a worker thread.
CommandReply call(const Bridge& bridge, const std::string& message,
                  const std::string& window = "main") {
  // The callback refers to this promise on the stack, so the function has to stay until the reply
  // is in. A command that gives no reply would leave it waiting for ever, and a second reply would
  // make set_value throw.
  std::promise<CommandReply> done;
  auto future = done.get_future();
  bridge.handle(window, message, [&done](CommandReply r) { done.set_value(std::move(r)); });
  return future.get();
}

// args is pasted in as JSON and nothing is escaped, so the caller supplies a complete JSON value:
// msg("sql.close", "{}") gives {"cmd":"sql.close","args":{}}. Texts with quotes or line breaks go
// through schema::to_json instead.
std::string msg(const std::string& cmd, const std::string& args) {
  return R"({"cmd":")" + cmd + R"(","args":)" + args + "}";
}

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    std::string hex;
  };
  // SHA-256 works on blocks of 64 bytes, and the padding needs one marker byte and eight bytes of
  // length. The empty input is padding alone, "abc" fits one block with it, and the million bytes
  // are exactly 15,625 full blocks, so there the padding fills a block of its own.
  std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first padding block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine::sha256_hex(c.input), c.hex) << c.input.substr(0, 20);
  }
}

TEST(Migrations, TextsAreFixedByteForByte) {
  auto m = services::corvane_db_migrations();
  // Stops here on another count, because the entries are read by index below. Adding a migration
  // means raising this number and the counts of 5 in the Sql tests.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].version, 1);
  EXPECT_EQ(m[0].description, "create run history");
  // The length pins the text without repeating it here: adding or removing even one space of
  // indentation fails this line.
  EXPECT_EQ(m[0].sql.size(), 603u);
  EXPECT_EQ(m[1].version, 2);
  EXPECT_EQ(m[1].description, "create spec cache");
  EXPECT_EQ(m[1].sql.size(), 246u);
  EXPECT_EQ(m[2].version, 3);
  EXPECT_EQ(m[2].description, "search run history");
  // Databases out there recorded this text's checksum: a changed byte would lock them out.
  EXPECT_EQ(engine::sha256_hex(m[2].sql),
            "c4b272eb64ccca650e6a93e68943f121c852b455f29ce8fbc587fc79f6870531");
  EXPECT_EQ(m[3].version, 4);
  EXPECT_EQ(m[3].sql, "CREATE INDEX IF NOT EXISTS run_history_ts ON run_history (ts);");
  EXPECT_EQ(m[4].version, 5);
  EXPECT_EQ(m[4].description, "create cookie jars");
  // A trailing newline or carriage returns, as an editor or a checkout with other line ends might
  // add, would change the text and so its recorded checksum.
  for (const auto& mig : m) {
    EXPECT_NE(mig.sql.back(), '\n');
    EXPECT_EQ(mig.sql.find("\r"), std::string_view::npos);
  }
  // The first 41 characters run up to and including the line break after the bracket. Together
  // with the next check, this pins the line breaks and the indentation inside the SQL, which count
  // towards the checksum like any other byte.
  EXPECT_EQ(m[0].sql.substr(0, 41), "CREATE TABLE IF NOT EXISTS run_history (\n");
  EXPECT_NE(m[0].sql.find(
                "\n                   );\n                   CREATE VIRTUAL TABLE IF NOT EXISTS "
                "run_history_fts\n                     USING fts5("),
            std::string_view::npos);
}

TEST(Navigation, OnlyTheAppOriginLoads) {
  using shell::NavigationDecision;
  using shell::NavigationRequest;
  // The request is filled by position: url, main_frame, new_window, ctrl_or_shift, meta_or_alt. A
  // row that gives just an address is a plain navigation of the main frame.
  struct Case {
    NavigationRequest r;
    NavigationDecision want;
  };
  // In the row with new_window and meta_or_alt but no ctrl_or_shift, plain_or_modified is !true ||
  // false, so the request is refused; with ctrl_or_shift as well it becomes true and the link goes
  // to the browser. "https:" is refused because nothing follows its colon where "//" is required.
  // The last two rows are a frame inside the page: refused by itself, opened outside once
  // ctrl_or_shift is set.
  std::vector<Case> cases = {
      {{"app://localhost/index.html"}, NavigationDecision::Allow},
      {{"app://localhost"}, NavigationDecision::Allow},
      {{"app://localhost.evil.test/"}, NavigationDecision::Refuse},
      {{"app://other/index.html"}, NavigationDecision::Refuse},
      {{"https://example.test/"}, NavigationDecision::OpenExternally},
      {{"HTTP://example.test/"}, NavigationDecision::OpenExternally},
      {{"mailto:a@b.test"}, NavigationDecision::OpenExternally},
      {{"tel:+1555"}, NavigationDecision::OpenExternally},
      {{"file:///etc/passwd"}, NavigationDecision::Refuse},
      {{"about:blank"}, NavigationDecision::Refuse},
      {{"data:text/html,x"}, NavigationDecision::Refuse},
      {{"javascript:alert(1)"}, NavigationDecision::Refuse},
      {{"https:"}, NavigationDecision::Refuse},
      {{"https://example.test/", true, true}, NavigationDecision::OpenExternally},
      {{"https://example.test/", true, true, false, true}, NavigationDecision::Refuse},
      {{"https://example.test/", true, true, true, true}, NavigationDecision::OpenExternally},
      {{"app://localhost/x", true, true}, NavigationDecision::Refuse},
      {{"https://example.test/", false}, NavigationDecision::Refuse},
      {{"https://example.test/", false, false, true}, NavigationDecision::OpenExternally},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::decide_navigation(c.r), c.want) << c.r.url << " new_window=" << c.r.new_window;
  }
}

TEST(Assets, PathsTypesAndFallback) {
  // The table built into the program is used, so this test needs an index.html among the embedded
  // files.
  auto table = assets::embedded_files();
  auto index = assets::load_asset(table, "app://localhost/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->path, "index.html");
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_NE(index->body.find("<html"), std::string::npos);
  // A path that names no file gives the start page instead of an error, so a route known only to
  // the page's own script survives a reload. The row with encoded dots gets the same answer: the
  // name is looked up in the table and does not lead to a file on disk.
  for (const char* missing : {"app://localhost/no/such/page", "app://localhost/missing.js?x=1#y",
                              "app://localhost/%2e%2e/%2e%2e/etc/passwd", "app://localhost/a/"}) {
    auto a = assets::load_asset(table, missing);
    ASSERT_TRUE(a) << missing;
    EXPECT_EQ(a->path, "index.html") << missing;
  }
  struct Case {
    const char* path;
    const char* mime;
  };
  // The extension is compared without regard to case (x.CSS) and is taken from the last part of
  // the path only: the dot in dir.d/file belongs to the folder, so that file counts as having no
  // extension.
  for (auto c : std::vector<Case>{{"a/b.js", "text/javascript; charset=utf-8"},
                                  {"x.CSS", "text/css; charset=utf-8"},
                                  {"f.woff2", "font/woff2"},
                                  {"i.svg", "image/svg+xml"},
                                  {"noext", "application/octet-stream"},
                                  {"dir.d/file", "application/octet-stream"}}) {
    EXPECT_EQ(assets::mime_type_for(c.path), c.mime) << c.path;
  }
  // Query and fragment are cut off before the lookup, and an address without a path counts as the
  // root.
  EXPECT_EQ(assets::url_path("app://localhost/a/b.js?v=1#top"), "/a/b.js");
  EXPECT_EQ(assets::url_path("app://localhost"), "/");
}

// Members are built in this order and destroyed in reverse. scripts and mutex come before events
// because its callback uses both, and events comes before the stores that are given it. The config
// folder is not created here; the services make it when they first write, which lets a test put
// its own files there beforehand.
struct Harness {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> scripts;
  std::mutex mutex;
  EventHub events{[this](const std::string& w, std::string s) {
    // Events can be sent from a thread other than the test's, so appending to the list is guarded.
    std::lock_guard lock(mutex);
    scripts.emplace_back(w, std::move(s));
  }};
  ServiceRegistry registry;
  KvStores stores{dir.str() + "/config", events};
  SqlService sql{dir.str() + "/config"};
  std::unique_ptr<Bridge> bridge;

  Harness() {
    stores.register_commands(registry);
    // Migrations belong to a database name and have to be known before sql.load opens it. A later
    // call for the same name replaces the list, which RunHistoryIndexIsFilledOnceAndKeptInStep
    // uses to imitate an older version of the program.
    sql.add_migrations(std::string(services::kCorvaneDb), services::corvane_db_migrations());
    sql.register_commands(registry);
    events.register_commands(registry);
    // Made last, once the registry holds the commands of the stores, the databases and the event
    // hub.
    bridge = std::make_unique<Bridge>(test_app(), AllowList::for_main_window(), registry);
  }
  CommandReply operator()(const std::string& cmd, const std::string& args,
                          const std::string& window = "main") {
    return call(*bridge, msg(cmd, args), window);
  }
};

TEST(Bridge, RoutesCoreCommandsServicesAndRefusals) {
  Harness h;
  struct Case {
    std::string message;
    std::string window;
    std::string kind;  // "ok", or the error kind as the page reads it
    std::string text_part;
  };
  // The rows follow a message through the bridge. Text that is no JSON object with a string cmd is
  // an invalid message; args that are no object, or lack a needed key, are refused in the name of
  // the command; a plain unknown name is an unknown command, while window.set_title is refused by
  // the allow-list. In the last row the core command runs for window "other" and fails on the
  // folder, not on a permission.
  std::vector<Case> cases = {
      {"not json", "main", "invalid_args", "invalid message"},
      {"[1]", "main", "invalid_args", "invalid message"},
      {R"({"cmd":1})", "main", "invalid_args", "invalid message"},
      {R"({"cmd":"list_collections","args":"x"})", "main", "invalid_args", "list_collections"},
      {R"({"cmd":"list_collections","args":{}})", "main", "invalid_args", "dir"},
      {R"({"cmd":"nope","args":{}})", "main", "unknown_command", "command nope not found"},
      {R"({"cmd":"run_pipeline_x"})", "main", "unknown_command", "not found"},
      {R"({"cmd":"window.set_title","args":{"title":"x"}})", "main", "permission",
       "command window.set_title not allowed: it is not on the allow-list of window main"},
      // The list is bound to the window: another label may call no service at all.
      {R"({"cmd":"store.get","args":{"path":"settings.json","key":"k"}})", "other", "permission",
       "not allowed"},
      {R"({"cmd":"store.get","args":{"path":"settings.json","key":"k"}})", "main", "ok", "null"},
      // Core commands are allowed in any window.
      {R"({"cmd":"list_collections","args":{"dir":"/nonexistent-corvane"}})", "other", "not_found",
       "cannot read /nonexistent-corvane: "},
  };
  for (const auto& c : cases) {
    auto r = call(*h.bridge, c.message, c.window);
    // error_kind counts only when the reply is an error, so a good reply is named "ok" without
    // reading it.
    std::string_view kind = r.kind == CommandReply::Kind::Ok ? "ok" : schema::to_text(r.error_kind);
    EXPECT_EQ(kind, c.kind) << c.message << " -> " << r.text;
    EXPECT_NE(r.text.find(c.text_part), std::string::npos) << c.message << " -> " << r.text;
  }
}

// Calls sent one after another without waiting, as the page does; the replies in call order.
std::vector<CommandReply> call_all(const Bridge& bridge, const std::vector<std::string>& messages) {
  // Sized once and not changed afterwards, because each callback refers to its promise in this
  // vector by index, possibly from another thread.
  std::vector<std::promise<CommandReply>> done(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    bridge.handle("main", messages[i],
                  [&done, i](CommandReply r) { done[i].set_value(std::move(r)); });
  }
  std::vector<CommandReply> replies;
  // Waits in call order, whatever order the replies came in, so replies[i] answers messages[i].
  for (auto& d : done) replies.push_back(d.get_future().get());
  return replies;
}

TEST(Bridge, WorkOnCollectionFilesCompletesInCallOrder) {
  Harness h;
  std::string path = h.dir.file("c.yaml");
  // Writes of very different sizes, each followed by a read: a read that overtook its write, or a
  // small write that overtook a large one, shows another name.
  std::vector<std::string> messages;
  // Even rounds write 2000 requests and odd rounds a single one, all to the same file under the
  // name n0, n1 and so on. Each round adds two messages: the write at index 2 * i and its read at
  // 2 * i + 1.
  for (int i = 0; i < 12; ++i) {
    std::string requests;
    for (int r = 0; r < (i % 2 == 0 ? 2000 : 1); ++r) {
      requests += std::string(requests.empty() ? "" : ",") + R"({"name":"r)" + std::to_string(r) +
                  R"(","method":"GET","url":"http://x/)" + std::to_string(r) + R"("})";
    }
    messages.push_back(
        msg("write_collection", R"({"path":")" + path +
                                    R"(","collection":{"formatVersion":1,"name":"n)" +
                                    std::to_string(i) + R"(","requests":[)" + requests + "]}}"));
    messages.push_back(msg("read_collection", R"({"path":")" + path + R"("})"));
  }
  auto replies = call_all(*h.bridge, messages);
  // The odd indexes are the reads, and i / 2 gives back the round: reply 5 is the read of round 2
  // and must show n2. The reply before it is the write, checked first so that a failed write is
  // not taken for wrong order.
  for (std::size_t i = 1; i < replies.size(); i += 2) {
    ASSERT_EQ(replies[i - 1].kind, CommandReply::Kind::Ok) << replies[i - 1].text;
    ASSERT_EQ(replies[i].kind, CommandReply::Kind::Ok) << replies[i].text;
    auto read = parse(replies[i].text);
    EXPECT_EQ(read.find("name")->as_string(), "n" + std::to_string(i / 2));
  }
}

TEST(Bridge, ServicesRunWhereTheShellSaysAndKeepTheirOrder) {
  Harness h;
  std::mutex mutex;
  std::vector<std::thread::id> ran_on;
  std::thread::id loop_thread;
  bridge::SerialQueue loop;  // stands for the window's event loop
  // The queue runs its tasks one after another, so this first one has stored the thread's id
  // before a service call can run on it.
  loop.post([&loop_thread] { loop_thread = std::this_thread::get_id(); });
  // The last argument tells the bridge where to run services. Here it hands the task to the queue,
  // as a window would hand it to its event loop, and notes the thread on the way.
  Bridge bridge(test_app(), AllowList::for_main_window(), h.registry,
                [&](std::function<void()> task) {
                  loop.post([&, task = std::move(task)] {
                    {
                      std::lock_guard lock(mutex);
                      // The id is recorded before the task runs and can answer. Once call_all has
                      // the replies, the list is therefore complete and its size can be checked
                      // without further waiting.
                      ran_on.push_back(std::this_thread::get_id());
                    }
                    task();
                  });
                });
  std::vector<std::string> messages = {
      msg("store.load", R"({"path":"o.json","options":{"autoSave":false}})")};
  for (int i = 0; i < 50; ++i) {
    messages.push_back(
        msg("store.set", R"({"path":"o.json","key":"k","value":)" + std::to_string(i) + "}"));
  }
  messages.push_back(msg("store.get", R"({"path":"o.json","key":"k"})"));
  messages.push_back(msg("list_collections", R"({"dir":")" + h.dir.str() + R"("})"));
  auto replies = call_all(bridge, messages);
  for (const auto& r : replies) EXPECT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  // Message 0 loads the store, 1 to 50 set the values 0 to 49, 51 reads the key and 52 lists
  // collections. Reading 49 shows that the get did not overtake the last set.
  EXPECT_EQ(replies[51].text, "49");
  std::lock_guard lock(mutex);
  // Every service call went through the loop; the core's command did not.
  ASSERT_EQ(ran_on.size(), 52u);
  for (auto id : ran_on) EXPECT_EQ(id, loop_thread);
}

// put and open give out a full address, while take, take_piece and read expect its path, as in
// "/_channel/" followed by the token.
std::string path_of(const std::string& url) { return assets::url_path(url); }

TEST(Channels, ServiceValuesNamingAChannelReceiveItsText) {
  bridge::Channels channels;
  std::string text = "{\"paths\":{}}";
  std::string url = *channels.put(text);
  // Builds the record a page sends in place of a large text. The 12 is the real length of
  // {"paths":{}}, though a wrong length does not matter: the next test sends 1 for a longer text
  // and is served.
  auto record = [](const std::string& u) {
    return Json::object({{"channel", Json::object({{"url", Json(u)}, {"bytes", Json(12)}})}});
  };
  struct Case {
    Json values;
    std::optional<std::string> refused;  // part of the refusal
    Json after;
  };
  // An object that only looks like a record, or sits elsewhere, is left as it is.
  const Json lookalike = Json::object({{"channel", Json(1)}, {"x", Json(2)}});
  // The order counts: the first row uses up the address that the second row names again. Rows that
  // expect a refusal leave `after` empty, as it is not looked at for them.
  std::vector<Case> cases = {
      {Json(Json::Array{Json("id"), record(url), lookalike}), std::nullopt,
       Json(Json::Array{Json("id"), Json("{\"paths\":{}}"), lookalike})},
      // Read once: the same address a second time is refused, as is one never given out.
      {Json(Json::Array{record(url)}), "no longer kept", Json()},
      {Json(Json::Array{record("app://localhost/_channel/0123")}), "no longer kept", Json()},
      {Json(Json::Array{record("http://elsewhere/_channel/x")}), "no longer kept", Json()},
  };
  for (auto& c : cases) {
    Json args = Json::object({{"query", Json("q")}, {"values", c.values}});
    // args is changed in place: a record in `values` is replaced by the text it names. The return
    // value is the refusal, so nullopt means that the records were resolved.
    auto refused = bridge::take_channel_values(channels, args);
    EXPECT_EQ(refused.has_value(), c.refused.has_value()) << schema::to_json(c.values);
    if (c.refused) {
      EXPECT_NE(refused->find(*c.refused), std::string::npos) << *refused;
    } else {
      EXPECT_EQ(*args.find("values"), c.after);
    }
  }
}

TEST(Channels, ADescriptionIsCachedByNamingItsKeptCopy) {
  Harness h;
  Bridge bridge(test_app(), AllowList::for_main_window(), h.registry);
  bridge::Channels& channels = bridge.channels();
  // Query and values are pasted into the JSON unescaped, so the queries here contain no double
  // quotes. values is the inside of the array, and an empty string gives an empty list.
  auto sql = [&](const std::string& op, const std::string& query, const std::string& values) {
    return call(bridge, msg("sql." + op, R"x({"db":"sqlite:h.db","query":")x" + query +
                                             R"x(","values":[)x" + values + "]}"));
  };
  ASSERT_EQ(call(bridge, msg("sql.load", R"({"db":"sqlite:h.db"})")).kind, CommandReply::Kind::Ok);
  ASSERT_EQ(sql("execute", "CREATE TABLE c (d TEXT)", "").kind, CommandReply::Kind::Ok);
  std::string text = R"x({"a":"\u00e9 \"q\""})x";
  // The copy is made before put gets the text, so the comparison does not depend on what put
  // leaves in its argument.
  const std::string kept = text;
  std::string url = *channels.put(text, bridge::Channels::kPlainText);
  const std::string named = R"x({"channel":{"url":")x" + url + R"x(","bytes":1}})x";
  auto insert = sql("execute", "INSERT INTO c VALUES ($1)", named);
  ASSERT_EQ(insert.kind, CommandReply::Kind::Ok) << insert.text;
  // The first insert used up the address. The refusal also keeps a second row out of the table,
  // which the select below confirms by finding a single one.
  auto again = sql("execute", "INSERT INTO c VALUES ($1)", named);
  EXPECT_EQ(again.error_kind, ErrorKind::InvalidArgs) << again.text;
  auto rows = sql("select", "SELECT d FROM c", "");
  ASSERT_EQ(rows.kind, CommandReply::Kind::Ok) << rows.text;
  EXPECT_EQ(parse(rows.text), Json(Json::Array{Json::object({{"d", Json(kept)}})}));
}

TEST(Channels, ACachedDescriptionReachesTheCoreByItsAddressOnly) {
  Harness h;
  Bridge bridge(test_app(), AllowList::for_main_window(), h.registry);
  bridge::Channels& channels = bridge.channels();
  // A description whose text and endpoints are both over the channels threshold.
  std::string paths;
  // Each entry begins with a comma, and substr(1) drops the first one. The padding alone already
  // has kMinBytes characters, so the text is over the threshold whatever the length of the paths.
  for (int i = 0; i < 2000; ++i) paths += R"(,"/a)" + std::to_string(i) + R"(":{"get":{}})";
  const std::string large = R"({"openapi":"3.0.0","paths":{)" + paths.substr(1) + R"(},"x-pad":")" +
                            std::string(bridge::Channels::kMinBytes, 'p') + "\"}";
  const std::string small = R"({"openapi":"3.0.0","paths":{"/b":{"get":{}}}})";
  ASSERT_EQ(call(bridge, msg("sql.load", R"({"db":"sqlite:h.db"})")).kind, CommandReply::Kind::Ok);
  // to_json escapes the quotes inside the two texts, which pasting through msg would not. One
  // execute runs both statements, and $1 and $2 belong to the INSERT, the second of them.
  Json insert = Json::object({{"db", Json("sqlite:h.db")},
                              {"query", Json("CREATE TABLE c (k TEXT, d TEXT); INSERT INTO c "
                                             "VALUES ('large', $1), ('small', $2)")},
                              {"values", Json(Json::Array{Json(large), Json(small)})}});
  ASSERT_EQ(call(bridge, msg("sql.execute", schema::to_json(insert))).kind, CommandReply::Kind::Ok);
  // channel_columns is pasted right behind the query's closing quote, so it has to begin with a
  // comma; the empty string leaves the argument out.
  auto select = [&](const std::string& channel_columns) {
    auto r = call(
        bridge, msg("sql.select", R"({"db":"sqlite:h.db","query":"SELECT k, d FROM c ORDER BY k")" +
                                      channel_columns + "}"));
    EXPECT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
    return parse(r.text);
  };
  // Without channelColumns, and for a short text or another column, the value is the text itself.
  EXPECT_EQ(select(""),
            Json(Json::Array{Json::object({{"d", Json(large)}, {"k", Json("large")}}),
                             Json::object({{"d", Json(small)}, {"k", Json("small")}})}));
  // Both columns may be kept apart, but only the large d is. The short d of the second row and
  // both k values stay plain text. ORDER BY k puts 'large' before 'small', so row 0 is the large
  // one.
  Json rows = select(R"(,"channelColumns":["d","k"])");
  EXPECT_EQ(rows.as_array()[1], Json::object({{"d", Json(small)}, {"k", Json("small")}}));
  const Json& kept = *rows.as_array()[0].find("d");
  ASSERT_NE(kept.find("channel"), nullptr) << schema::to_json(kept);
  EXPECT_EQ(*kept.find("channel")->find("bytes"), Json(static_cast<long long>(large.size())));
  const Json unknown = Json::object(
      {{"channel",
        Json::object({{"url", Json("app://localhost/_channel/0123")}, {"bytes", Json(1)}})}});

  // text may be a plain string or a channel record. "channel": true asks for a large answer to be
  // kept at an address of its own, so that two different channels take part in one call.
  auto resolve = [&](const Json& text) {
    Json args = Json::object({{"text", text}, {"channel", Json(true)}});
    return call(bridge, msg("resolve_spec_text", schema::to_json(args)));
  };
  // The record is bound as the row's text; the answer, large too, is read apart.
  auto answer = resolve(kept);
  ASSERT_EQ(answer.kind, CommandReply::Kind::Ok) << answer.text.substr(0, 200);
  const Json answered = parse(answer.text);
  const Json* record = answered.find("channel");
  ASSERT_NE(record, nullptr) << answer.text.substr(0, 200);
  auto read = channels.take(path_of(record->find("url")->as_string()));
  ASSERT_TRUE(read);
  // The path of the last endpoint made above is in the answer, so the description arrived in the
  // core uncut.
  EXPECT_NE(read->text.find(R"("path":"/a1999")"), std::string::npos);
  EXPECT_EQ(read->text.find("\"document\""), std::string::npos) << "the page has it already";

  struct Refused {
    Json text;
    const char* why;
  };
  // A record is taken once: a second call naming it, or one naming no kept text, is refused.
  for (const auto& c : {Refused{kept, "used"}, Refused{unknown, "unknown"}}) {
    auto r = resolve(c.text);
    EXPECT_EQ(r.error_kind, ErrorKind::InvalidArgs) << c.why << ": " << r.text;
    EXPECT_NE(r.text.find("no longer kept"), std::string::npos) << c.why << ": " << r.text;
  }
}

TEST(Channels, LargeResultsOfCallsThatAskAreReadOnceFromTheirAddress) {
  Harness h;
  Bridge bridge(test_app(), AllowList::for_main_window(), h.registry);
  bridge::Channels& channels = bridge.channels();
  std::string big = "formatVersion: 1\nname: big\nrequests:\n";
  for (int i = 0; i < 3000; ++i) {
    big += "  - name: r" + std::to_string(i) + "\n    method: GET\n    url: http://h/" +
           std::to_string(i) + "\n";
  }
  h.dir.write("big.yaml", big);
  h.dir.write("small.yaml", "formatVersion: 1\nname: small\n");
  // extra is pasted behind the path and has to begin with a comma, or be empty.
  auto read = [&](const std::string& file, const std::string& extra) {
    return call(bridge,
                msg("read_collection", R"({"path":")" + h.dir.file(file) + "\"" + extra + "}"));
  };
  auto inline_big = read("big.yaml", "");
  ASSERT_EQ(inline_big.kind, CommandReply::Kind::Ok) << inline_big.text;
  // Makes sure that the result really is over the threshold; below it, the reply would be inline
  // anyway and the checks of the record would test nothing.
  ASSERT_GE(inline_big.text.size(), bridge::Channels::kMinBytes);

  // Without the argument, and for a small result, the reply is the result itself.
  EXPECT_EQ(read("big.yaml", R"(,"channel":false)").text, inline_big.text);
  EXPECT_EQ(read("small.yaml", R"(,"channel":true)").text, read("small.yaml", "").text);

  auto record = parse(read("big.yaml", R"(,"channel":true)").text);
  const Json* h1 = record.find("channel");
  ASSERT_NE(h1, nullptr);
  // bytes is the length of the result as it would have been sent inline, not the size of the YAML
  // file.
  EXPECT_EQ(h1->find("bytes")->as_int(), static_cast<std::int64_t>(inline_big.text.size()));
  std::string url = h1->find("url")->as_string();
  ASSERT_TRUE(url.starts_with("app://localhost/_channel/")) << url;
  std::string token = url.substr(std::string("app://localhost/_channel/").size());
  // The token is 32 lower-case hex digits and has nothing of the file's name or path in it.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;

  // A token one digit short and a wrong prefix find nothing, and they must not use up the text
  // either: the take below still gets it.
  EXPECT_EQ(channels.take("/_channel/" + token.substr(1)), std::nullopt);
  EXPECT_EQ(channels.take("/other/" + token), std::nullopt);
  auto kept = channels.take(path_of(url));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, inline_big.text);
  EXPECT_EQ(kept->type, bridge::Channels::kJson);
  EXPECT_EQ(channels.take(path_of(url)), std::nullopt) << "read twice";

  // A page that goes away leaves nothing behind.
  std::string text = "t";
  std::string left = *channels.put(text);
  channels.clear();
  // clear drops a text that was put but not read, so its address finds nothing afterwards.
  EXPECT_EQ(channels.take(path_of(left)), std::nullopt);
}

// Many large results at once (a dozen descriptions fetched at start, or read from the cache by one
// select): none is dropped before it is read.
TEST(Channels, EveryResultIsKeptUntilItIsRead) {
  bridge::Channels channels;
  const std::size_t kTexts = 12;
  // Twelve texts of 243 KiB are 2,916 KiB together, and they have to fit the default bound.
  // Writing and reading share one thread here, so a put or publish that waited for room would hang
  // the test.
  const std::size_t kBytes = 243 * 1024;
  struct Case {
    const char* name;
    bool one_call;  // all texts of one reply (a select keeping its rows apart)
  };
  for (const Case& c : {Case{"one reply each", false}, Case{"one reply", true}}) {
    // kGivenOut is for a text whose address goes out at once. open_call groups the texts of one
    // reply, which count as given out when publish is called for the group.
    const bridge::Channels::Call call =
        c.one_call ? channels.open_call() : bridge::Channels::kGivenOut;
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < kTexts; ++i) {
      std::string text(kBytes, static_cast<char>('a' + i));
      urls.push_back(*channels.put(text, bridge::Channels::kJson, call));
    }
    channels.publish(call);
    for (std::size_t i = 0; i < kTexts; ++i) {
      auto kept = channels.take(path_of(urls[i]));
      ASSERT_TRUE(kept) << c.name << ": text " << i << " was dropped";
      // Each text has its own letter, so a mix-up of addresses shows as well as a lost text.
      EXPECT_EQ(kept->text, std::string(kBytes, static_cast<char>('a' + i))) << c.name;
    }
  }
}

// Over the bound, a producer waits for reads instead of dropping a text; a page that goes away ends
// every wait.
TEST(Channels, AProducerWaitsForRoomUntilATextIsReadOrThePageGoesAway) {
  using bridge::Channels;
  // kBound is the longest wait for something that must happen, and is generous so that a slow
  // machine does not fail the test. kWhile is how long something must fail to happen; since it is
  // waited out in full, it is short.
  constexpr auto kBound = std::chrono::seconds(10);
  constexpr auto kWhile = std::chrono::milliseconds(100);
  // Pieces keep their usual size and the bound is 10 bytes, so the sums below can be done by hand.
  Channels channels(Channels::kPieceBytes, 10);
  // put blocks while there is no room, so it runs on a thread of its own and the test watches the
  // future. The lambda is mutable because put needs a string that it may change.
  auto put = [&](std::string text, Channels::Call call = Channels::kGivenOut) {
    return std::async(std::launch::async, [&channels, text, call]() mutable {
      return channels.put(text, Channels::kJson, call);
    });
  };

  // A text over the bound still goes when nothing else waits to be read.
  auto large = put(std::string(20, 'L'));
  ASSERT_EQ(large.wait_for(kBound), std::future_status::ready);
  // 20 bytes are still kept, so these 6 have to wait.
  auto waiting = put("bbbbbb");
  EXPECT_EQ(waiting.wait_for(kWhile), std::future_status::timeout) << "no room: it waits";
  // Read in pieces: the room comes with the last one.
  std::string path = path_of(*large.get());
  // The 20 bytes are one piece at the usual piece size, so the piece at offset 0 is also the last;
  // reading it frees the room that the waiting put needs.
  ASSERT_TRUE(channels.take_piece(path + "/0").value().last);
  ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
  std::string b = *waiting.get();

  // A call's texts wait when its reply goes out, not while it makes them.
  const Channels::Call call = channels.open_call();
  // With 6 bytes of b still unread, 8 more make 14, over the bound, yet put returns at once. The
  // page cannot read a text before the reply naming it is out, so waiting here could block the
  // call on itself; publish waits in its place.
  auto of_call = put("cccccccc", call);
  ASSERT_EQ(of_call.wait_for(kBound), std::future_status::ready);
  std::string c = *of_call.get();
  auto published = std::async(std::launch::async, [&] { channels.publish(call); });
  EXPECT_EQ(published.wait_for(kWhile), std::future_status::timeout);
  // Taking b leaves the 8 bytes of the call alone, which fit, and publish returns.
  EXPECT_EQ(channels.take(path_of(b)).value().text, "bbbbbb");
  ASSERT_EQ(published.wait_for(kBound), std::future_status::ready);

  // The page goes away: the waiting producer keeps its text and gets no address.
  auto stranded = put("dddddd");
  EXPECT_EQ(stranded.wait_for(kWhile), std::future_status::timeout);
  channels.clear();
  ASSERT_EQ(stranded.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(stranded.get(), std::nullopt);
  // The text of the published call was dropped by clear too, although its address had been given
  // out.
  EXPECT_EQ(channels.take(path_of(c)), std::nullopt);

  // Nothing is kept any more: a text goes at once.
  auto fresh = put("eeeeee");
  ASSERT_EQ(fresh.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(channels.take(path_of(*fresh.get())).value().text, "eeeeee");
}

TEST(Channels, ATextThePageGaveUpOnMakesRoomForAWaitingProducer) {
  using bridge::Channels;
  constexpr auto kBound = std::chrono::seconds(20);
  // Pieces of 4 bytes, a bound of 4010, and one second after which an unread text may be given up.
  // 4000 and 8 bytes fit with 4008; another 8 would make 4016, so the third producer waits until
  // one of the two is gone.
  Channels channels(4, 4010, std::chrono::seconds(1));
  auto put = [&](std::string text) {
    return std::async(std::launch::async,
                      [&channels, text]() mutable { return channels.put(text, Channels::kJson); });
  };
  auto reading = put(std::string(4000, 'r'));
  ASSERT_EQ(reading.wait_for(kBound), std::future_status::ready);
  auto left = put("llllllll");
  ASSERT_EQ(left.wait_for(kBound), std::future_status::ready);
  std::string reading_path = path_of(*reading.get());
  std::string left_path = path_of(*left.get());
  // Never read, the second text would otherwise hold this producer until a reload.
  auto waiting = put("wwwwwwww");
  // A text whose pieces are being read meanwhile is not given up.
  std::size_t offset = 0;
  // A piece of 4 bytes about every 5 ms: the 4000 bytes are 1000 pieces and last for some five
  // seconds, well beyond the one second after which the other text is given up. The reading also
  // keeps its own text alive.
  while (waiting.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    auto piece = channels.take_piece(reading_path + "/" + std::to_string(offset));
    ASSERT_TRUE(piece.has_value()) << "a text being read was dropped at " << offset;
    // Reading to the end would free 4000 bytes and let the producer through for the wrong reason,
    // so the test fails if it gets that far.
    ASSERT_FALSE(piece->last) << "read to its end before the other was given up";
    offset = piece->end;
  }
  EXPECT_EQ(channels.take(left_path), std::nullopt);
  // The text being read is still served where the loop left off, so the room came from the text
  // that nobody read.
  EXPECT_TRUE(channels.take_piece(reading_path + "/" + std::to_string(offset)).has_value());
  EXPECT_EQ(channels.take(path_of(*waiting.get())).value().text, "wwwwwwww");
}

TEST(Channels, AKeptTextIsReadInPiecesThatEachHoldWholeCharacters) {
  // With pieces of 4 bytes: "a\u00e9\U0001F600b" is a (1 byte), \u00e9 (2), \U0001F600 (4), b (1).
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"a cut inside a sequence moves before it",
       "a\u00e9\U0001F600b",
       {"a\u00e9", "\U0001F600", "b"}},
      {"a text that is no UTF-8 is cut where it must",
       std::string(6, '\x80'),
       {std::string(4, '\x80'), std::string(2, '\x80')}},
      {"an empty text is one empty piece", "", {""}},
      {"a text of exactly one piece", "abcd", {"abcd"}},
  };
  for (const auto& c : cases) {
    bridge::Channels channels(4);
    std::string text = c.text;
    std::string path = path_of(*channels.put(text, bridge::Channels::kPlainText));
    std::vector<std::string> got;
    std::size_t at = 0;
    // The size check lets one piece more than expected through and then stops, so a text that
    // never reports its last piece fails the comparison below instead of looping for ever.
    for (bool last = false; !last && got.size() <= c.pieces.size();) {
      auto piece = channels.take_piece(path + "/" + std::to_string(at));
      ASSERT_TRUE(piece) << c.name << " at " << at;
      EXPECT_EQ(piece->begin, at) << c.name;
      EXPECT_EQ(piece->type, bridge::Channels::kPlainText);
      got.emplace_back(piece->text->substr(piece->begin, piece->end - piece->begin));
      // The next offset is the end of the piece just read, counted in bytes from the start of the
      // text. It cannot be worked out from the piece size, because a cut may have moved back.
      at = piece->end;
      last = piece->last;
    }
    EXPECT_EQ(got, c.pieces) << c.name;
    // The last piece removes the text, so neither its start nor its end can be asked for again.
    EXPECT_EQ(channels.take_piece(path + "/0"), std::nullopt) << c.name << ": read twice";
    EXPECT_EQ(channels.take_piece(path + "/" + std::to_string(at)), std::nullopt) << c.name;
  }
}

TEST(Channels, PiecesAreGivenOutOnceAndInOrder) {
  bridge::Channels channels(4);
  std::string text = "0123456789";
  std::string path = path_of(*channels.put(text));
  // An offset has to be plain digits: none at all, a sign or a trailing letter is refused, and so
  // is a run of zeros that is too long. "/4" is well formed, but the first piece is not out yet.
  // None of these uses up the text, as the read at 0 then shows.
  for (const char* refused : {"", "/", "/4", "/x", "/-0", "/0x", "/00000000000000000000000000"})
    EXPECT_EQ(channels.take_piece(path + refused), std::nullopt) << refused;
  auto first = channels.take_piece(path + "/0");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->last);
  EXPECT_EQ(first->end, 4u);
  EXPECT_EQ(channels.take_piece(path + "/0"), std::nullopt) << "a piece read twice";
  EXPECT_EQ(channels.take_piece(path + "/8"), std::nullopt) << "a piece skipped";
  // Once a piece is out, the rest can be had only piece by piece; taking the whole would hand out
  // the first 4 bytes twice.
  EXPECT_EQ(channels.take(path), std::nullopt) << "the whole text once a piece is out";
  // A piece handed out keeps its bytes even when the page goes away meanwhile.
  channels.clear();
  // first was fetched before clear and still reads its bytes, so a piece being delivered does not
  // depend on the channel's own copy staying alive.
  EXPECT_EQ(first->text->substr(first->begin, first->end - first->begin), "0123");
  EXPECT_EQ(channels.take_piece(path + "/4"), std::nullopt);

  std::string whole = "whole";
  std::string taken = path_of(*channels.put(whole));
  EXPECT_EQ(channels.take(taken).value().text, "whole");
  EXPECT_EQ(channels.take_piece(taken + "/0"), std::nullopt) << "pieces of a text taken whole";
}

// A channel written part by part (a stream): each read gets what came since the last one, whole
// characters only, waiting while nothing new is there; the end comes once all was read.
TEST(Channels, AChannelWrittenPartByPartIsReadAsItComes) {
  bridge::Channels channels(4);
  const std::string url = *channels.open(bridge::Channels::kPlainText);
  const std::string path = path_of(url);
  std::vector<std::optional<desktop::ChannelPiece>> got;
  // read hands its answer to a callback, at once when there is something to give and otherwise
  // when the next write or close brings it. got collects the answers, so an empty got means that
  // the read is still waiting.
  auto read_at = [&](std::size_t at) {
    channels.read(path + "/" + std::to_string(at),
                  [&got](std::optional<desktop::ChannelPiece> p) { got.push_back(std::move(p)); });
  };
  // begin and end count from the start of the channel, while text holds a stretch that starts at
  // text_base. Without subtracting it, a later part would be cut from the wrong place or lie
  // beyond the end of the text.
  auto text_of = [](const desktop::ChannelPiece& p) {
    return p.text->substr(p.begin - p.text_base, p.end - p.begin);
  };
  struct Step {
    std::string write;  // written before the read is checked ("" for none)
    std::string part;   // what the waiting read then gets
    bool last;
  };
  // A read waits for the bytes; a sequence cut by the writer waits for its last bytes.
  const std::vector<Step> steps = {
      {"ab", "ab", false},
      {"c\xc3", "c", false},
      {"\xa9", "\xc3\xa9", false},
      {"0123456789", "0123", false},
  };
  std::size_t at = 0;
  for (const Step& step : steps) {
    read_at(at);
    EXPECT_TRUE(got.empty()) << "a read before its bytes came was answered at " << at;
    ASSERT_TRUE(channels.write(url, step.write));
    // The waiting read is answered before write returns, so no further waiting is needed to look
    // at its part.
    ASSERT_EQ(got.size(), 1u) << step.write;
    ASSERT_TRUE(got[0].has_value()) << step.write;
    EXPECT_EQ(got[0]->begin, at);
    EXPECT_EQ(text_of(*got[0]), step.part);
    EXPECT_EQ(got[0]->last, step.last);
    at = got[0]->end;
    got.clear();
  }
  // What is there already goes at once; a part read twice or skipped is refused.
  EXPECT_EQ(channels.take_piece(path + "/0"), std::nullopt);
  // The next part starts at `at`, so one byte further would skip a byte and is refused.
  EXPECT_EQ(channels.take_piece(path + "/" + std::to_string(at + 1)), std::nullopt);
  read_at(at);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(text_of(*got[0]), "4567");
  at = got[0]->end;
  got.clear();
  // Not taken whole while it is written.
  EXPECT_EQ(channels.take(path), std::nullopt);
  channels.close(url);
  // false tells the writer that the channel takes nothing more; the bytes written before the close
  // can still be read.
  EXPECT_FALSE(channels.write(url, "late")) << "written after the end";
  read_at(at);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(text_of(*got[0]), "89");
  // A full part of 4 bytes could have gone, but just "89" is left and the writer has closed, so
  // this part is the last.
  EXPECT_TRUE(got[0]->last);
  got.clear();
  // `at` still points at the start of the last part, and its two bytes make this the end of the
  // channel. A read there gets nullopt, because the last part took the channel away.
  read_at(at + 2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::nullopt) << "the channel is gone after its last part";

  // The end with nothing left to read is an empty last part for the waiting read.
  const std::string ended = *channels.open(bridge::Channels::kPlainText);
  got.clear();
  channels.read(path_of(ended) + "/0",
                [&got](std::optional<desktop::ChannelPiece> p) { got.push_back(std::move(p)); });
  EXPECT_TRUE(got.empty());
  // While the channel was open and empty, the read had to wait, since more might have come.
  // Closing settles it with a part that has no bytes and is marked as last; nullopt would have
  // meant that there is no such channel.
  channels.close(ended);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].has_value());
  EXPECT_TRUE(got[0]->last);
  EXPECT_EQ(got[0]->begin, got[0]->end);
}

// A writer that gets ahead of its reader waits for it (the bound counts what is not read yet),
// and the page going away ends both the wait and a read waiting for bytes.
TEST(Channels, AStreamWaitsForItsReaderAndStopsWhenThePageGoesAway) {
  using bridge::Channels;
  constexpr auto kBound = std::chrono::seconds(10);
  constexpr auto kWhile = std::chrono::milliseconds(100);
  // Pieces of 4 bytes and room for 10. The first write fills the room exactly, so the next two
  // bytes have to wait.
  Channels channels(4, 10);
  const std::string url = *channels.open(Channels::kPlainText);
  ASSERT_TRUE(channels.write(url, "0123456789"));
  auto ahead = std::async(std::launch::async, [&] { return channels.write(url, "ab"); });
  EXPECT_EQ(ahead.wait_for(kWhile), std::future_status::timeout) << "no room: the writer waits";
  auto first = channels.take_piece(path_of(url) + "/0");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->end, 4u);
  // With 4 bytes read, 6 are unread, and 2 more make 8. For a stream the room comes back with each
  // part, unlike a text put whole, which holds its room until its last piece.
  ASSERT_EQ(ahead.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(ahead.get());

  const std::string other = *channels.open(Channels::kPlainText);
  std::promise<std::optional<desktop::ChannelPiece>> read;
  channels.read(path_of(other) + "/0",
                [&read](std::optional<desktop::ChannelPiece> p) { read.set_value(std::move(p)); });
  // 8 bytes are unread and 6 more would make 14, so this writer blocks while the other channel has
  // a read waiting: clear has to release both.
  auto stranded = std::async(std::launch::async, [&] { return channels.write(url, "cdefgh"); });
  EXPECT_EQ(stranded.wait_for(kWhile), std::future_status::timeout);
  channels.clear();
  ASSERT_EQ(stranded.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(stranded.get()) << "a writer whose page went away is told to stop";
  auto answered = read.get_future();
  ASSERT_EQ(answered.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(answered.get(), std::nullopt);
  // The channel itself is gone, not just the read that waited on it, so a writer that comes later
  // is told to stop as well.
  EXPECT_FALSE(channels.write(other, "x"));
}

// Which services are on the list is the contract's (contract_services_test.cpp); here, what is
// not.
TEST(AllowList, MainWindowHoldsNoCoreCommandAndNothingUnknown) {
  auto list = AllowList::for_main_window();
  // list_collections is a core command, which the bridge allows without asking this list, so it
  // must not appear here. "store" checks that the first half of a service's name does not match by
  // itself.
  for (const char* c :
       {"window.set_title", "list_collections", "shell.execute", "fs.write_file", "store"}) {
    EXPECT_FALSE(list.allows("main", c)) << c;
  }
}

TEST(KvStore, AutoSaveDefaultsReloadAndEvents) {
  Harness h;
  // Changes are announced only to windows that listen, so without this call the reload below would
  // leave scripts empty.
  auto listener = h("event.listen", R"({"event":"store://change"})");
  ASSERT_EQ(listener.kind, CommandReply::Kind::Ok);

  // defaults fills in a key that the store does not have yet, so the get below gives 1 although no
  // file exists.
  auto r =
      h("store.load", R"({"path":"prefs.json","options":{"autoSave":false,"defaults":{"a":1}}})");
  ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  EXPECT_EQ(r.text, "\"prefs.json\"");
  EXPECT_EQ(h("store.get", R"({"path":"prefs.json","key":"a"})").text, "1");
  EXPECT_EQ(h("store.set", R"({"path":"prefs.json","key":"b","value":{"x":[1,2]}})").kind,
            CommandReply::Kind::Ok);
  // Without auto-save nothing is written until save.
  EXPECT_FALSE(std::filesystem::exists(h.dir.file("config/prefs.json")));
  EXPECT_EQ(h("store.save", R"({"path":"prefs.json"})").kind, CommandReply::Kind::Ok);
  EXPECT_EQ(parse(h.dir.read("config/prefs.json")), parse(R"({"a":1,"b":{"x":[1,2]}})"));

  h("store.reset", R"({"path":"prefs.json"})");
  // reset goes back to the defaults: a has its 1 again and b, which had no default, is gone.
  EXPECT_EQ(h("store.entries", R"({"path":"prefs.json"})").text, R"([["a",1]])");

  // reload picks up what another writer left and announces the difference.
  h.dir.write("config/prefs.json", R"({"a":2,"c":true})");
  // Drops the announcements of the set and the reset, so that the count below is that of the
  // reload alone.
  h.scripts.clear();
  EXPECT_EQ(h("store.reload", R"({"path":"prefs.json"})").kind, CommandReply::Kind::Ok);
  EXPECT_EQ(h("store.keys", R"({"path":"prefs.json"})").text, R"(["a","c"])");
  // The file differs from the store in two keys, a going from 1 to 2 and c being new, and each
  // gets an announcement.
  ASSERT_EQ(h.scripts.size(), 2u);
  EXPECT_NE(h.scripts[0].second.find(R"("key":"a","path":"prefs.json","value":2)"),
            std::string::npos)
      << h.scripts[0].second;
  EXPECT_EQ(h.scripts[0].first, "main");
  EXPECT_EQ(h.scripts[0].second.rfind("window.dispatchEvent(new CustomEvent(\"corvane:event\"", 0),
            0u);

  // settings.json saves after every change, and the file is always complete JSON.
  for (int i = 0; i < 50; ++i) {
    h("store.set", R"({"path":"settings.json","key":"k)" + std::to_string(i) + R"(","value":")" +
                       std::string(100, 'v') + "\"}");
    auto text = h.dir.read("config/settings.json");
    auto json = parse_json(text);
    ASSERT_TRUE(json) << text;
    EXPECT_EQ(json->size(), static_cast<std::size_t>(i + 1));
  }
  EXPECT_EQ(h("store.length", R"({"path":"settings.json"})").text, "50");
  // No temporary files are left behind.
  int files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(h.dir.file("config")))
    ++files;
  // prefs.json and settings.json. A temporary file left by one of the 50 saves would raise the
  // count.
  EXPECT_EQ(files, 2);
}

TEST(KvStore, RefusesEscapingPathsAndBrokenFiles) {
  Harness h;
  // A store's path is one plain file name inside the config folder. Even a/b.json, which would
  // stay inside, is refused, and so are the empty name and the two dot names.
  for (const char* path : {"../x.json", "/etc/passwd", "a/b.json", "", ".", ".."}) {
    auto r = h("store.set", std::string(R"({"path":")") + path + R"(","key":"k","value":1})");
    EXPECT_EQ(r.kind, CommandReply::Kind::Error) << path;
    EXPECT_NE(r.text.find("invalid store path"), std::string::npos) << r.text;
  }
  std::filesystem::create_directories(h.dir.file("config"));
  // JSON that is cut off, JSON that is no object, and bytes that are no text at all.
  for (const char* broken : {"{\"a\":", "[1,2]", "\xff\xfe"}) {
    h.dir.write("config/broken.json", broken);
    auto r = h("store.set", R"({"path":"broken.json","key":"k","value":1})");
    EXPECT_EQ(r.kind, CommandReply::Kind::Error);
    EXPECT_EQ(r.text.rfind("cannot load broken.json: ", 0), 0u) << r.text;
    // The broken file must stay as it was. Treating it as empty and then saving the new key would
    // destroy what might still be rescued by hand.
    EXPECT_EQ(h.dir.read("config/broken.json"), broken);
  }
  // A set without a value is an error that names the missing key; it does not store null.
  auto missing_key = h("store.set", R"({"path":"settings.json","key":"k"})");
  EXPECT_EQ(missing_key.error_kind, ErrorKind::InvalidArgs);
  EXPECT_NE(missing_key.text.find("value"), std::string::npos);
}

TEST(Sql, MigratesOnceAndRefusesChangedRecords) {
  Harness h;
  auto load = h("sql.load", R"({"db":"sqlite:corvane.db"})");
  ASSERT_EQ(load.kind, CommandReply::Kind::Ok) << load.text;
  auto tables = h(
      "sql.select",
      R"({"db":"sqlite:corvane.db","query":"SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('run_history','run_history_fts','spec_cache') ORDER BY name"})");
  EXPECT_EQ(tables.text,
            R"([{"name":"run_history"},{"name":"run_history_fts"},{"name":"spec_cache"}])");
  auto records = h(
      "sql.select",
      R"({"db":"sqlite:corvane.db","query":"SELECT version, description, success, hex(checksum) AS sum FROM _corvane_migrations ORDER BY version"})");
  auto rows = parse(records.text);
  ASSERT_EQ(rows.size(), 5u);
  // The recorded checksum is the SHA-256 of the migration's text. SQLite's hex() gives upper-case
  // digits, so the digest is turned to upper case before the two are compared.
  std::string sum = engine::sha256_hex(services::corvane_db_migrations()[0].sql);
  for (auto& ch : sum) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(rows.as_array()[0].find("sum")->as_string(), sum);
  EXPECT_EQ(rows.as_array()[1].find("description")->as_string(), "create spec cache");

  // Loading again in this process or another applies nothing.
  EXPECT_EQ(h("sql.load", R"({"db":"sqlite:corvane.db"})").kind, CommandReply::Kind::Ok);
  EXPECT_EQ(h("sql.close", R"({"db":"sqlite:corvane.db"})").text, "true");
  EXPECT_EQ(h("sql.load", R"({"db":"sqlite:corvane.db"})").kind, CommandReply::Kind::Ok);
  EXPECT_EQ(
      h("sql.select",
        R"({"db":"sqlite:corvane.db","query":"SELECT count(*) AS n FROM _corvane_migrations"})")
          .text,
      R"([{"n":5}])");

  // Stands for a database whose second migration was applied with another text: the checksum
  // becomes a single zero byte, which no digest equals.
  h("sql.execute",
    R"({"db":"sqlite:corvane.db","query":"UPDATE _corvane_migrations SET checksum = X'00' WHERE version = 2"})");
  // Without a db argument the open databases are closed. The checksums are compared when a
  // database is opened, so the changed one is noticed only by a fresh load.
  h("sql.close", "{}");
  auto refused = h("sql.load", R"({"db":"sqlite:corvane.db"})");
  EXPECT_EQ(refused.kind, CommandReply::Kind::Error);
  EXPECT_NE(refused.text.find("migration 2 (create spec cache) was applied with a different text"),
            std::string::npos)
      << refused.text;
}

// A database of the previous version, with runs already recorded, gets them indexed; from then on
// every insert, update and delete of a run is reflected by the index.
TEST(Sql, RunHistoryIndexIsFilledOnceAndKeptInStep) {
  Harness h;
  const std::string db(services::kCorvaneDb);
  auto all = services::corvane_db_migrations();
  // Replaces the five migrations set by Harness with the first two, so the load leaves a database
  // as the previous version made it.
  h.sql.add_migrations(db, all.first(2));
  ASSERT_EQ(h("sql.load", R"({"db":"sqlite:corvane.db"})").kind, CommandReply::Kind::Ok);
  // Adds one run; values is a complete JSON array for $1 to $7. The raw strings use J as their
  // delimiter because the SQL contains a bracket followed by a quote, which would end a plain one.
  auto record = [&](const std::string& values) {
    auto r = h(
        "sql.execute",
        R"J({"db":"sqlite:corvane.db","query":"INSERT INTO run_history (ts, name, method, url, status, duration_ms, body_snippet) VALUES ($1, $2, $3, $4, $5, $6, $7)","values":)J" +
            values + "}");
    ASSERT_EQ(r.kind, CommandReply::Kind::Ok) << r.text;
  };
  record(
      R"([1, "List users", "GET", "https://api.example.com/users", 200, 5, "{\"name\":\"alice\"}"])");
  record(
      R"([2, "https://shop.test/orders", "POST", "https://shop.test/orders", 201, 9, "{\"order\":\"pending\"}"])");
  record(R"([3, "Health", "HEAD", "http://127.0.0.1:8080/health", 204, 1, ""])");
  // The inner select sorts the row ids so that several hits read in a fixed order, such as "1,2".
  // group_concat gives one row even without a hit, with NULL in it, so the first row can be read
  // in either case.
  auto found = [&](const std::string& match) {
    auto r = h(
        "sql.select",
        R"J({"db":"sqlite:corvane.db","query":"SELECT group_concat(rowid) AS ids FROM (SELECT rowid FROM run_history_fts WHERE run_history_fts MATCH $1 ORDER BY rowid)","values":[")J" +
            match + R"("]})");
    EXPECT_EQ(r.kind, CommandReply::Kind::Ok) << match << ": " << r.text;
    const Json* ids = parse(r.text).as_array()[0].find("ids");
    return ids->is_string() ? ids->as_string() : std::string();
  };
  ASSERT_EQ(found("alice"), "");  // the earlier version's index stays empty

  h("sql.close", "{}");
  h.sql.add_migrations(db, all);
  // Migration 3 now runs on a database that already holds three runs. It has to put those into the
  // index itself, as the triggers see only later changes.
  auto load = h("sql.load", R"({"db":"sqlite:corvane.db"})");
  ASSERT_EQ(load.kind, CommandReply::Kind::Ok) << load.text;

  struct Case {
    std::string match;
    std::string ids;
  };
  auto expect_all = [&](const std::vector<Case>& cases, const char* when) {
    for (const auto& c : cases) EXPECT_EQ(found(c.match), c.ids) << when << ": " << c.match;
  };
  // Name, method, address and body are all searched, without regard to case: "post" finds the
  // method of run 2. "https" does not find run 3, whose address starts with http, since a word has
  // to match whole unless it ends in a star. "shop order*" needs both words in one run.
  expect_all({{"alice", "1"},
              {"post", "2"},
              {"users", "1"},
              {"health", "3"},
              {"pend*", "2"},
              {"https", "1,2"},
              {"shop order*", "2"}},
             "after the migration");

  // One update, one delete and one insert, so that each kind of change has to reach the index.
  h("sql.execute",
    R"({"db":"sqlite:corvane.db","query":"UPDATE run_history SET body_snippet = 'shipped' WHERE id = 2"})");
  h("sql.execute", R"({"db":"sqlite:corvane.db","query":"DELETE FROM run_history WHERE id = 1"})");
  record(R"([4, "Me", "GET", "https://api.example.com/me", 200, 3, "{\"name\":\"alice\"}"])");
  // "pending" and "users" finding nothing shows that old words leave the index with the update and
  // the delete. "alice" moves from the deleted run 1 to the new run 4.
  expect_all({{"alice", "4"}, {"pending", ""}, {"shipped", "2"}, {"users", ""}, {"me", "4"}},
             "after the changes");
  // This is FTS5's own check, written as an insert into the table. With rank 1 it also compares
  // the index with the rows it was made from, and it fails the statement when they differ.
  auto check = h(
      "sql.execute",
      R"J({"db":"sqlite:corvane.db","query":"INSERT INTO run_history_fts (run_history_fts, rank) VALUES ('integrity-check', 1)"})J");
  EXPECT_EQ(check.kind, CommandReply::Kind::Ok) << check.text;

  // The next start applies nothing and indexes nothing twice.
  h("sql.close", "{}");
  ASSERT_EQ(h("sql.load", R"({"db":"sqlite:corvane.db"})").kind, CommandReply::Kind::Ok);
  EXPECT_EQ(found("alice"), "4");
  EXPECT_EQ(
      h("sql.select",
        R"J({"db":"sqlite:corvane.db","query":"SELECT max(version) AS v FROM _corvane_migrations"})J")
          .text,
      R"([{"v":5}])");

  // The history page's newest runs come from the time index, not from a sort of every run.
  auto plan = h(
      "sql.select",
      R"J({"db":"sqlite:corvane.db","query":"EXPLAIN QUERY PLAN SELECT id, ts, name, method, url, status, duration_ms, body_snippet\nFROM run_history ORDER BY ts DESC LIMIT $1","values":[50]})J");
  ASSERT_EQ(plan.kind, CommandReply::Kind::Ok) << plan.text;
  // TEMP B-TREE is how SQLite's plan names a sort. The plan has to walk the index on ts instead,
  // so that the newest 50 runs cost the same however long the history is.
  EXPECT_NE(plan.text.find("USING INDEX run_history_ts"), std::string::npos) << plan.text;
  EXPECT_EQ(plan.text.find("TEMP B-TREE"), std::string::npos) << plan.text;
}

// Takes a full path, unlike TempDir::read, because the moved file's path comes from the service. A
// file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A corvane.db that cannot be read is kept aside, byte for byte, and a fresh one takes its place.
TEST(Sql, UnreadableDatabaseIsMovedAsideAndAFreshOneStarts) {
  std::string real;
  {
    // A harness of its own makes a real database and closes it before the file is read, so that
    // the copy is complete. Its folder is gone after this block and only the bytes are kept.
    Harness h;
    ASSERT_EQ(h("sql.load", R"({"db":"sqlite:corvane.db"})").kind, CommandReply::Kind::Ok);
    h("sql.close", "{}");
    real = slurp(h.dir.str() + "/config/corvane.db");
  }
  std::string damaged = real;
  // SQLite's header is the first 100 bytes and stays whole, so the file still looks like a
  // database; the bytes after it are overwritten by a pattern that changes with the position.
  for (std::size_t i = 100; i < damaged.size(); ++i) damaged[i] = static_cast<char>(0xA5 ^ i);
  struct Case {
    std::string name;
    std::string bytes;
  };
  for (const auto& c :
       std::vector<Case>{{"text", std::string(3000, 'x') + "\n"},
                         {"damaged pages", damaged},
                         {"empty header", std::string(100, '\0') + "SQLite format 3"}}) {
    Harness h;
    std::vector<SqlService::Recovery> seen;
    // Registered before the load, because it is the load that finds the damage and moves the file.
    h.sql.on_recovered([&](const SqlService::Recovery& r) { seen.push_back(r); });
    std::string file = h.dir.str() + "/config/corvane.db";
    std::filesystem::create_directories(h.dir.str() + "/config");
    // The stream is a temporary that is closed at the end of this statement, so the bytes are on
    // disk before the load opens the file.
    std::ofstream(file, std::ios::binary) << c.bytes;

    auto load = h("sql.load", R"({"db":"sqlite:corvane.db"})");
    ASSERT_EQ(load.kind, CommandReply::Kind::Ok) << c.name << ": " << load.text;
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].path, file);
    EXPECT_EQ(seen[0].moved_to.rfind(file + ".corrupt-", 0), 0u) << seen[0].moved_to;
    // Which of SQLite's two messages comes depends on where it notices: a wrong header makes the
    // file no database, while a good header over broken pages is a malformed one.
    EXPECT_TRUE(seen[0].reason == "file is not a database" ||
                seen[0].reason == "database disk image is malformed")
        << seen[0].reason;
    EXPECT_EQ(slurp(seen[0].moved_to), c.bytes) << c.name;
    // Both tables exist, so the fresh database went through the migrations and was not just
    // created empty.
    auto tables = h(
        "sql.select",
        R"J({"db":"sqlite:corvane.db","query":"SELECT count(*) AS n FROM sqlite_master WHERE name IN ('run_history','spec_cache')"})J");
    EXPECT_EQ(tables.text, R"([{"n":2}])") << c.name;
    // The row serves as a mark: finding it after the next load shows that the same file was opened
    // again and not replaced once more.
    EXPECT_EQ(
        h("sql.execute",
          R"J({"db":"sqlite:corvane.db","query":"INSERT INTO spec_cache VALUES ('p', 'u', 1, '{}')"})J")
            .kind,
        CommandReply::Kind::Ok);

    // The next start finds a sound database and moves nothing.
    h("sql.close", "{}");
    ASSERT_EQ(h("sql.load", R"({"db":"sqlite:corvane.db"})").kind, CommandReply::Kind::Ok);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(h("sql.select",
                R"({"db":"sqlite:corvane.db","query":"SELECT count(*) AS n FROM spec_cache"})")
                  .text,
              R"([{"n":1}])");
  }
}

// 300 runs of 2 KB each, the eighth (id 8) a zebrafish.
constexpr const char* kRuns =
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299)\n"
    "INSERT INTO run_history (ts, name, method, url, status, duration_ms, body_snippet)\n"
    "SELECT i, 'n', 'GET', 'http://h/' || i, 200, 1, CASE WHEN i = 7 THEN 'zebrafish'\n"
    "  ELSE 'sparrow ' || replace(hex(zeroblob(1000)), '00', 'ss') END FROM n";

// Damage met after the load, while the history is read or searched: a damaged search index is made
// anew from the runs; damage anywhere else fails the read saying so, and the file is set aside as
// at load so that new runs go to a sound database.
TEST(Sql, DamageMetAfterLoadIsReportedAndRepairedOrSetAside) {
  const std::string db = "sqlite:corvane.db";
  const std::string search =
      "SELECT h.id FROM run_history_fts JOIN run_history AS h ON h.id = run_history_fts.rowid"
      " WHERE run_history_fts MATCH $1 ORDER BY run_history_fts.rowid DESC LIMIT 50";
  const std::string recent =
      "SELECT id, url, body_snippet FROM run_history ORDER BY ts DESC LIMIT 50";
  const std::string count = "SELECT count(*) AS n FROM run_history";
  struct Case {
    std::string name;
    // Damages the database of a harness that has it loaded and filled, and must leave it loaded,
    // because the query follows directly.
    std::function<void(Harness&, const std::string& file)> damage;
    std::string query;
    Json values;
    bool set_aside;
  };
  // An FTS5 prefix search for words that begin with zebra. Only the run with "zebrafish" has one,
  // so a single id is expected.
  const Json zebra(Json::Array{Json("\"zebra\"*")});
  const std::vector<Case> cases = {
      {"a damaged search index",
       [&](Harness& h, const std::string&) {
         // Blanks blocks of the search index through SQL, keeping their lengths. Rows with ids up
         // to 10 and the runs themselves are untouched, so everything needed to build the index
         // again is still there.
         ASSERT_TRUE(h.sql.execute(db,
                                   "UPDATE run_history_fts_data SET block = "
                                   "zeroblob(length(block)) WHERE id > 10",
                                   Json::array()));
       },
       search, zebra, false},
      {"damaged pages in the middle",
       [&](Harness& h, const std::string& file) {
         // The connection is closed before the file is changed from outside, and loaded again at
         // the end, so that no page is served from its memory and the damage is really met.
         h.sql.close(nullptr);
         std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
         f.seekg(0, std::ios::end);
         const std::streamoff size = f.tellg();
         constexpr std::streamoff kPage = 4096;
         // The schema and the migrations' record stay whole: the load still succeeds.
         for (std::streamoff at = 24 * kPage; at + kPage < size; at += kPage) {
           // Overwrites whole pages from page 24, at byte 98,304, and stops short of the end of
           // the file; its length does not change. The 300 runs of 2 KB each reach well beyond
           // that start.
           f.seekp(at);
           f << std::string(kPage, '\xA5');
         }
         // The bytes have to be out of the stream's buffer before the database opens the file
         // again.
         ASSERT_TRUE(f.flush());
         f.close();
         ASSERT_TRUE(h.sql.load(db));
       },
       recent, Json::array(), true},
  };
  for (const auto& c : cases) {
    Harness h;
    std::vector<SqlService::Recovery> seen;
    h.sql.on_recovered([&](const SqlService::Recovery& r) { seen.push_back(r); });
    const std::string file = h.dir.str() + "/config/corvane.db";
    ASSERT_TRUE(h.sql.load(db));
    ASSERT_TRUE(h.sql.execute(db, kRuns, Json::array()));
    c.damage(h, file);
    // An ASSERT inside the lambda ends only the lambda. Without this check the test would go on
    // with a database that was not damaged as planned.
    if (HasFatalFailure()) return;
    // Read after the damage and before the query, so this is what the file set aside has to match.
    const std::string kept = slurp(file);

    auto read = h.sql.select(db, c.query, c.values);
    if (!c.set_aside) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().text;
      // The runs are numbered i = 0 to 299 and get the ids 1 to 300, so the one with i = 7 has id
      // 8. The same select that met the damage already gives the right answer; the caller need not
      // ask again.
      EXPECT_EQ(*read, Json(Json::Array{Json::object({{"id", Json(8)}})})) << c.name;
      EXPECT_TRUE(seen.empty()) << c.name;
      // Repairing the index must not cost a run, so the 300 are still there.
      EXPECT_EQ(h.sql.select(db, count, Json::array())->as_array()[0],
                Json::object({{"n", Json(300)}}));
      continue;
    }
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind, schema::ErrorKind::Parse) << c.name;
    EXPECT_NE(read.error().text.find("malformed"), std::string::npos) << read.error().text;
    // The read fails even though the file was replaced: an empty result from the fresh database
    // would look as if there had been no history.
    EXPECT_NE(read.error().text.find("set aside"), std::string::npos) << read.error().text;
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].moved_to.rfind(file + ".corrupt-", 0), 0u) << seen[0].moved_to;
    EXPECT_EQ(slurp(seen[0].moved_to), kept) << c.name << ": kept byte for byte";
    // New runs go to the fresh database.
    ASSERT_TRUE(h.sql.execute(db,
                              "INSERT INTO run_history (ts, name, method, url, status, "
                              "duration_ms, body_snippet) VALUES (1, 'n', 'GET', 'u', 200, 1, 'b')",
                              Json::array()));
    EXPECT_EQ(h.sql.select(db, count, Json::array())->as_array()[0],
              Json::object({{"n", Json(1)}}));
  }
}

TEST(Sql, RowsAffectedCountsTheStatementsNotTheirTriggers) {
  Harness h;
  ASSERT_EQ(h("sql.load", R"({"db":"sqlite:t.db"})").kind, CommandReply::Kind::Ok);
  auto created = h(
      "sql.execute",
      R"J({"db":"sqlite:t.db","query":"CREATE TABLE t (a); CREATE TABLE log (a); CREATE TRIGGER t_log AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.a); INSERT INTO log VALUES (new.a); END"})J");
  ASSERT_EQ(created.kind, CommandReply::Kind::Ok) << created.text;
  // The trigger adds two rows to log for this insert, but the count stays at 1 and the id is that
  // of the row in t.
  EXPECT_EQ(h("sql.execute", R"J({"db":"sqlite:t.db","query":"INSERT INTO t VALUES (1)"})J").text,
            R"({"lastInsertId":1,"rowsAffected":1})");
  // The three statements are added up. Two inserts count 2, and log then holds 6 rows, 2 from the
  // earlier insert and 4 from these, which the delete removes: 2 + 6 = 8. The id 3 is that of t's
  // last row, not of the last row in log.
  EXPECT_EQ(
      h("sql.execute",
        R"J({"db":"sqlite:t.db","query":"INSERT INTO t VALUES (2); INSERT INTO t VALUES (3); DELETE FROM log"})J")
          .text,
      R"({"lastInsertId":3,"rowsAffected":8})");
  // A statement that changes nothing must report 0 and not the 8 of the call before. The last id
  // stays at 3, since no row was inserted.
  EXPECT_EQ(
      h("sql.execute", R"J({"db":"sqlite:t.db","query":"UPDATE t SET a = 0 WHERE a > 100"})J").text,
      R"({"lastInsertId":3,"rowsAffected":0})");
}

TEST(Sql, ParametersBindByNumberAndValuesKeepTheirTypes) {
  Harness h;
  ASSERT_EQ(h("sql.load", R"({"db":"sqlite:t.db"})").kind, CommandReply::Kind::Ok);
  // The SQL comment between the two statements ends at the line break, so the second CREATE has to
  // run as well; the insert into u below depends on it.
  auto created = h(
      "sql.execute",
      R"J({"db":"sqlite:t.db","query":"CREATE TABLE t (a, b, c, d, e); -- two statements\nCREATE TABLE u (x)"})J");
  ASSERT_EQ(created.kind, CommandReply::Kind::Ok) << created.text;
  // The number decides, not the place: a gets $3, which is null, b gets $1 and c gets $2. An
  // object is stored as its JSON text and true as 1, which is how the select gives them back.
  auto ins = h(
      "sql.execute",
      R"J({"db":"sqlite:t.db","query":"INSERT INTO t VALUES ($3, $1, $2, $4, $5)","values":["one", 2.5, null, {"k":[1]}, true]})J");
  EXPECT_EQ(ins.text, R"({"lastInsertId":1,"rowsAffected":1})");
  auto rows = h(
      "sql.select",
      R"({"db":"sqlite:t.db","query":"SELECT a, b, c, d, e FROM t WHERE b = $1","values":["one"]})");
  EXPECT_EQ(rows.text, R"([{"a":null,"b":"one","c":2.5,"d":"{\"k\":[1]}","e":1}])");
  // A value is never SQL: quotes and semicolons stay inside the value.
  h("sql.execute",
    R"J({"db":"sqlite:t.db","query":"INSERT INTO u VALUES ($1)","values":["x'); DROP TABLE t; --"]})J");
  // t is still there with its one row, so the DROP inside the value was not run.
  EXPECT_EQ(h("sql.select", R"({"db":"sqlite:t.db","query":"SELECT count(*) AS n FROM t"})").text,
            R"([{"n":1}])");

  struct Bad {
    std::string args;
    std::string part;
  };
  // `SELECT $2` with a single value must be an error; SQLite by itself would treat an unbound
  // parameter as NULL and give a wrong row. Named parameters are refused because values are given
  // by position.
  for (const auto& b : std::vector<Bad>{
           {R"({"db":"sqlite:t.db","query":"SELECT $2","values":[1]})",
            "no value for parameter $2"},
           {R"({"db":"sqlite:t.db","query":"SELECT :name","values":[1]})",
            "unsupported parameter :name"},
           {R"({"db":"sqlite:t.db","query":"SELEC 1"})", "syntax error"},
           {R"({"db":"sqlite:nope.db","query":"SELECT 1"})", "not loaded"},
           {R"({"db":"sqlite:t.db","query":"SELECT 1","values":"x"})", "values"},
       }) {
    auto r = h("sql.select", b.args);
    EXPECT_NE(r.kind, CommandReply::Kind::Ok) << b.args;
    EXPECT_NE(r.text.find(b.part), std::string::npos) << r.text;
  }
  // An address is "sqlite:" followed by a plain file name. Another scheme, a path that leaves the
  // folder, an absolute path and an empty name are refused before a file is opened.
  for (const char* db : {"postgres://x", "sqlite:../x.db", "sqlite:/etc/x.db", "sqlite:"}) {
    auto r = h("sql.load", std::string(R"({"db":")") + db + "\"}");
    EXPECT_EQ(r.kind, CommandReply::Kind::Error) << db;
    EXPECT_NE(r.text.find("unsupported database address"), std::string::npos) << r.text;
  }
}

TEST(Events, ListenersAreBoundToWindowsAndForgottenWithThePage) {
  std::vector<std::pair<std::string, std::string>> out;
  EventHub hub([&](const std::string& w, std::string s) { out.emplace_back(w, std::move(s)); });
  auto a = hub.listen("main", "x");
  auto b = hub.listen("other", "x");
  hub.listen("main", "y");
  hub.emit("x", Json(1));
  // One delivery for each window that listens to x. The listener for y in main gets nothing.
  ASSERT_EQ(out.size(), 2u);
  std::string target = "other";
  out.clear();
  // With a target, the event goes to that window alone, although main listens to the same event.
  hub.emit("x", Json(2), &target);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first, "other");
  // An id counts only together with its own window, so a page cannot end another window's listener
  // by passing that listener's id.
  EXPECT_FALSE(hub.unlisten("main", "x", b));
  EXPECT_TRUE(hub.unlisten("main", "x", a));
  // main's listener for x was just removed and forget drops those of other, so the next emit finds
  // no one. The listener for y is still there but is for another event.
  hub.forget("other");
  out.clear();
  hub.emit("x", Json(3));
  EXPECT_TRUE(out.empty());
  // Payload text that looks like script stays data inside the JSON literal.
  auto script = EventHub::delivery_script("e", 1, Json("</script>\u2028\"); alert(1); (\""));
  EXPECT_NE(script.find(R"("payload":"</script>)"), std::string::npos);
  EXPECT_NE(script.find(R"(\"); alert(1); (\")"), std::string::npos);
}

}  // namespace
}  // namespace corvane::desktop
