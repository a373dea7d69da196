#include "services/migrations.hpp"

namespace corvane::desktop::services {

namespace {

// The texts are checksummed once applied: never change a byte of them; add a new version instead.
constexpr std::string_view kRunHistory =
    "CREATE TABLE IF NOT EXISTS run_history (\n"
    "                     id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                     ts INTEGER NOT NULL,\n"
    "                     name TEXT NOT NULL,\n"
    "                     method TEXT NOT NULL,\n"
    "                     url TEXT NOT NULL,\n"
    "                     status INTEGER NOT NULL,\n"
    "                     duration_ms INTEGER NOT NULL,\n"
    "                     body_snippet TEXT NOT NULL\n"
    "                   );\n"
    "                   CREATE VIRTUAL TABLE IF NOT EXISTS run_history_fts\n"
    "                     USING fts5(name, url, body_snippet, content='run_history', "
    "content_rowid='id');";

constexpr std::string_view kSpecCache =
    "CREATE TABLE IF NOT EXISTS spec_cache (\n"
    "                     provider_id TEXT PRIMARY KEY,\n"
    "                     url TEXT NOT NULL,\n"
    "                     fetched_at INTEGER NOT NULL,\n"
    "                     document TEXT NOT NULL\n"
    "                   );";

// The first index had no method column and nothing filled it: it is made anew with the method, kept
// in step with run_history by triggers, and filled once from the runs already recorded. Prefix
// indexes keep searches for the first letters of a word as fast as for whole words.
constexpr std::string_view kRunHistorySearch =
    "DROP TABLE IF EXISTS run_history_fts;\n"
    "CREATE VIRTUAL TABLE run_history_fts\n"
    "  USING fts5(method, name, url, body_snippet, content='run_history', content_rowid='id', "
    "prefix='1 2 3');\n"
    "CREATE TRIGGER run_history_fts_insert AFTER INSERT ON run_history BEGIN\n"
    "  INSERT INTO run_history_fts (rowid, method, name, url, body_snippet)\n"
    "    VALUES (new.id, new.method, new.name, new.url, new.body_snippet);\n"
    "END;\n"
    "CREATE TRIGGER run_history_fts_delete AFTER DELETE ON run_history BEGIN\n"
    "  INSERT INTO run_history_fts (run_history_fts, rowid, method, name, url, body_snippet)\n"
    "    VALUES ('delete', old.id, old.method, old.name, old.url, old.body_snippet);\n"
    "END;\n"
    "CREATE TRIGGER run_history_fts_update AFTER UPDATE ON run_history BEGIN\n"
    "  INSERT INTO run_history_fts (run_history_fts, rowid, method, name, url, body_snippet)\n"
    "    VALUES ('delete', old.id, old.method, old.name, old.url, old.body_snippet);\n"
    "  INSERT INTO run_history_fts (rowid, method, name, url, body_snippet)\n"
    "    VALUES (new.id, new.method, new.name, new.url, new.body_snippet);\n"
    "END;\n"
    "INSERT INTO run_history_fts (run_history_fts) VALUES ('rebuild');";

// The history page reads the newest runs by time; without an index that read scans every run.
constexpr std::string_view kRunHistoryByTime =
    "CREATE INDEX IF NOT EXISTS run_history_ts ON run_history (ts);";

// One cookie jar per workspace folder, as the Netscape cookie file text that the core reads and
// gives back with each send.
constexpr std::string_view kCookieJars =
    "CREATE TABLE IF NOT EXISTS cookie_jar (\n"
    "  workspace TEXT PRIMARY KEY,\n"
    "  jar TEXT NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ");";

constexpr Migration kMigrations[] = {
    {1, "create run history", kRunHistory},
    {2, "create spec cache", kSpecCache},
    {3, "search run history", kRunHistorySearch},
    {4, "index run history by time", kRunHistoryByTime},
    {5, "create cookie jars", kCookieJars},
};

}  // namespace

std::span<const Migration> corvane_db_migrations() { return kMigrations; }

}  // namespace corvane::desktop::services
