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
    "                     USING fts5(name, url, body_snippet, content='run_history', content_rowid='id');";

constexpr std::string_view kSpecCache =
    "CREATE TABLE IF NOT EXISTS spec_cache (\n"
    "                     provider_id TEXT PRIMARY KEY,\n"
    "                     url TEXT NOT NULL,\n"
    "                     fetched_at INTEGER NOT NULL,\n"
    "                     document TEXT NOT NULL\n"
    "                   );";

constexpr Migration kMigrations[] = {
    {1, "create run history", kRunHistory},
    {2, "create spec cache", kSpecCache},
};

}  // namespace

std::span<const Migration> corvane_db_migrations() { return kMigrations; }

}  // namespace corvane::desktop::services
