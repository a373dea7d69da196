/*
 * Opens SQLite files in one folder, brings their schema up to date and runs statements on them
 * with JSON values in and JSON rows or counts out. Commands check their arguments on the calling
 * thread and then post the work to one serial queue, so a load queued before a statement has
 * finished by the time the statement looks up its connection. Loading puts the connection into a
 * map keyed by the full address; statements find it there, and closing or setting a file aside
 * takes it out. The mutex covers the maps alone and is released during file work, migrations and
 * statements. Damage found while loading or running ends in the same path: rename the file, open a
 * new one, run the migrations on it and report the move.
 */
#include "services/sql.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

#include "app/paths.hpp"
#include "corvane/desktop/args.hpp"
#include "corvane/engine/sha256.hpp"
#include "corvane/schema/files.hpp"
#include "services/kv_store.hpp"

namespace corvane::desktop::services {

using schema::err;
using schema::ErrorKind;
using schema::Failure;
using schema::Result;
using schema::Unit;

namespace {

constexpr std::string_view kScheme = "sqlite:";

// Owns one prepared statement and finalizes it when the scope ends, so early returns need no
// cleanup. The handle stays null before a prepare, after a failed one and for text that holds no
// statement; sqlite3_finalize accepts null. Pass out() to one prepare only, since a second would
// overwrite the first handle without finalizing it.
class Stmt {
 public:
  Stmt() = default;
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  sqlite3_stmt** out() { return &s_; }
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// Copies the text of the connection's latest error. The next call on the same connection may
// replace that text, so take it before a rollback, a close or another statement.
std::string message(sqlite3* db) { return sqlite3_errmsg(db); }

// Sorts a result code into the kinds a caller can act on. The mask keeps the primary code, so
// extended codes fall in with their family: SQLITE_IOERR_READ is 266, and 266 & 0xFF is 10, which
// is SQLITE_IOERR.
ErrorKind sqlite_kind(int code) {
  switch (code & 0xFF) {
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return ErrorKind::Permission;
    case SQLITE_CANTOPEN:
      return ErrorKind::NotFound;
    case SQLITE_FULL:
    case SQLITE_TOOBIG:
      return ErrorKind::TooLarge;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ErrorKind::Parse;
    case SQLITE_ERROR:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
      return ErrorKind::InvalidRequest;
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
      return ErrorKind::Io;
    default:
      return ErrorKind::Other;
  }
}

// The connection's last failure, with its kind from SQLite's result code.
Failure failure(sqlite3* db) {
  return Failure::of(sqlite_kind(sqlite3_extended_errcode(db)), message(db));
}

// The value number of a parameter: "?" takes its position, "?NNN" and "$NNN" their number.
Result<int> parameter_number(sqlite3_stmt* stmt, int index) {
  // SQLite numbers "$" names by first appearance, not by their digits: in "a = $2 AND b = $1",
  // index 1 is named "$2" and must receive value 2. A null name means a plain "?" or a gap left by
  // "?NNN", and there the index itself is the number.
  const char* name = sqlite3_bind_parameter_name(stmt, index);
  if (name == nullptr) return index;
  std::string_view n(name);
  if (n.size() > 1 && (n[0] == '$' || n[0] == '?')) {
    int number = 0;
    auto digits = n.substr(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole rest of the name must be a positive number, so "$1a", "$0" and "$name" are refused
    // instead of being bound to some wrong value.
    if (ec == std::errc() && end == digits.data() + digits.size() && number > 0) return number;
  }
  return err("unsupported parameter " + std::string(n) + ": use $1, $2, …");
}

// Fills one statement's parameters from the JSON array, which must have passed an array check
// because as_array is called on it. Values without a matching parameter are ignored, which lets
// several statements in one query share one list.
Result<Unit> bind(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
  int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    auto number = parameter_number(stmt, i);
    if (!number) return err(std::move(number.error()));
    std::size_t k = static_cast<std::size_t>(*number);
    // Numbers count from 1 and the array from 0, so $3 reads element 2; with two values given, 3 >
    // 2 stops here before the array is read out of range.
    if (k > values.size()) {
      return err("no value for parameter $" + std::to_string(k) + ": " +
                 std::to_string(values.size()) + " values given");
    }
    const Json& v = values.as_array()[k - 1];
    int rc = SQLITE_OK;
    switch (v.kind()) {
      case Json::Kind::Null:
        rc = sqlite3_bind_null(stmt, i);
        break;
      case Json::Kind::Bool:
        rc = sqlite3_bind_int64(stmt, i, v.as_bool() ? 1 : 0);
        break;
      case Json::Kind::Int:
        rc = sqlite3_bind_int64(stmt, i, v.as_int());
        break;
      case Json::Kind::UInt:
        // SQLite integers are signed 64-bit, so an unsigned value goes in as a double, which is
        // exact for integers up to 2^53.
        rc = sqlite3_bind_double(stmt, i, static_cast<double>(v.as_uint()));
        break;
      case Json::Kind::Double:
        rc = sqlite3_bind_double(stmt, i, v.as_double());
        break;
      case Json::Kind::String:
        rc = sqlite3_bind_text64(stmt, i, v.as_string().data(), v.as_string().size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case Json::Kind::Array:
      case Json::Kind::Object: {
        // Structured values are stored as their JSON text.
        std::string text = schema::to_json(v);
        // SQLITE_TRANSIENT makes SQLite take its own copy during the call; text is destroyed at
        // the end of this case, before the statement is stepped.
        rc = sqlite3_bind_text64(stmt, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) return err(message(db));
  }
  return Unit{};
}

// Turns one column of the current row into JSON by the type stored in that row, as SQLite columns
// may hold different types from row to row. The result owns its data, because SQLite's pointers go
// stale at the next step.
Json column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Json(static_cast<long long>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return Json(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      // The text is fetched before its length, so that sqlite3_column_bytes counts the UTF-8 form
      // just returned. The length also keeps text with embedded zero bytes whole.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      std::string_view text(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      return Json(schema::is_valid_utf8(text) ? std::string(text) : schema::to_valid_utf8(text));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      // A blob becomes an array of numbers from 0 to 255: the bytes 01 FF give [1, 255]. An empty
      // blob has a null pointer and length 0, so the loop never reads it.
      Json::Array bytes(static_cast<std::size_t>(n));
      for (int j = 0; j < n; ++j) bytes[static_cast<std::size_t>(j)] = static_cast<int>(p[j]);
      return Json(std::move(bytes));
    }
    default:
      return Json();
  }
}

// Runs one or more statements without parameters and drops their rows. The error text is allocated
// by SQLite, so it is copied and then freed; freeing null does nothing.
Result<Unit> exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error != nullptr ? error : message(db);
    sqlite3_free(error);
    return err(std::move(text));
  }
  return Unit{};
}

// lstat does not follow links, so a dangling symbolic link still counts as a name in use.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// "<file>.corrupt-20261216-175912", with "-2", "-3", … when that name is taken.
std::string aside_name(const std::string& file) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::string base = file + ".corrupt-" + stamp;
  std::string name = base;
  // The journal names are tested too, because rename replaces an existing target silently and
  // could destroy the files of an earlier damaged database. Two moves within the same second end
  // in, for example, "-175912" and "-175912-2".
  for (int n = 2; exists(name) || exists(name + "-wal") || exists(name + "-journal"); ++n) {
    name = base + "-" + std::to_string(n);
  }
  return name;
}

// Moves a database and its journal files aside; the journals must not meet the fresh file.
Result<std::string> move_aside(const std::string& file) {
  std::string to = aside_name(file);
  // The main file goes first: if it cannot be renamed, nothing has moved and the caller gets the
  // reason. The journals then keep their suffix on the new name, so SQLite would still pair them
  // with the file they belong to.
  if (::rename(file.c_str(), to.c_str()) != 0) return err(schema::system_message(errno));
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    std::string from = file + side;
    if (exists(from)) (void)::rename(from.c_str(), (to + side).c_str());
  }
  return to;
}

// Compares the primary code only. Full-text tables report damage as SQLITE_CORRUPT_VTAB, 267, and
// 267 & 0xff is 11, which is SQLITE_CORRUPT.
bool damaged(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

// Rebuilds every full-text index of the database from its table; false when there is none, or one
// cannot be rebuilt (the table itself is damaged).
bool rebuild_search_indexes(sqlite3* db) {
  std::vector<std::string> names;
  {
    // The names are collected first and the statement finalized at the end of this block, so no
    // read of the schema is still open when the rebuilds write.
    Stmt stmt;
    if (sqlite3_prepare_v2(db,
                           "SELECT name FROM sqlite_schema WHERE type = 'table'"
                           " AND sql LIKE 'CREATE VIRTUAL TABLE%USING fts5%'",
                           -1, stmt.out(), nullptr) != SQLITE_OK)
      return false;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
  }
  for (const std::string& name : names) {
    std::string quoted = "\"";
    // Inside a quoted SQL identifier a quote is written twice: a"b becomes "a""b". FTS5 takes its
    // commands as an insert into a column named like the table, hence the name appears twice in
    // the statement below.
    for (char ch : name) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    quoted += "\"";
    std::string rebuild = "INSERT INTO " + quoted + " (" + quoted + ") VALUES ('rebuild')";
    if (!exec(db, rebuild.c_str())) return false;
  }
  // Without any index nothing was repaired, so false tells run that repeating the statement would
  // not help.
  return !names.empty();
}

std::string label(const Migration& m) {
  return "migration " + std::to_string(m.version) + " (" + std::string(m.description) + ")";
}

}  // namespace

SqlService::SqlService(std::string config_dir) : config_dir_(std::move(config_dir)) {}

SqlService::~SqlService() { close(nullptr); }

// Replaces the list registered for this address rather than adding to it. The key must be the full
// "sqlite:" address, as load looks it up that way. The list is sorted because migrate runs it in
// order, and a database that is already open is not touched.
void SqlService::add_migrations(std::string db, std::span<const Migration> migrations) {
  std::lock_guard lock(mutex_);
  auto& list = migrations_[std::move(db)];
  list.assign(migrations.begin(), migrations.end());
  std::sort(list.begin(), list.end(),
            [](const Migration& a, const Migration& b) { return a.version < b.version; });
}

// Creates the record table if needed, reads what was applied, checks that against the registered
// list, then runs what is not recorded yet. With 1 and 2 recorded and 1 to 4 registered, 3 and 4
// run; if 4 fails, 3 stays committed and the next load resumes at 4. Recorded versions that are
// not registered are ignored.
Result<Unit> SqlService::migrate(sqlite3* conn, std::span<const Migration> migrations) {
  std::string create = std::string("CREATE TABLE IF NOT EXISTS ") + kMigrationsTable +
                       " (version INTEGER PRIMARY KEY, description TEXT NOT NULL,"
                       " installed_on TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
                       " success INTEGER NOT NULL, checksum BLOB NOT NULL,"
                       " execution_time INTEGER NOT NULL)";
  if (auto made = exec(conn, create.c_str()); !made) {
    return err("cannot record migrations: " + made.error());
  }

  struct Applied {
    std::string checksum;
    bool success;
  };
  std::map<std::int64_t, Applied> applied;
  {
    Stmt stmt;
    std::string q = std::string("SELECT version, checksum, success FROM ") + kMigrationsTable;
    if (sqlite3_prepare_v2(conn, q.c_str(), -1, stmt.out(), nullptr) != SQLITE_OK) {
      return err("cannot read applied migrations: " + message(conn));
    }
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      // The pointer is null for an empty blob, so the length is then taken as 0. The pointer also
      // lasts only until the next step, hence the copy into a string.
      const void* blob = sqlite3_column_blob(stmt.get(), 1);
      int n = sqlite3_column_bytes(stmt.get(), 1);
      applied[sqlite3_column_int64(stmt.get(), 0)] = {
          std::string(static_cast<const char*>(blob), static_cast<std::size_t>(blob ? n : 0)),
          sqlite3_column_int64(stmt.get(), 2) != 0};
    }
    if (rc != SQLITE_DONE) return err("cannot read applied migrations: " + message(conn));
  }

  // Every recorded migration must match its registered text before anything new runs.
  for (const auto& m : migrations) {
    auto it = applied.find(m.version);
    if (it == applied.end()) continue;
    if (!it->second.success)
      return err(label(m) + " is recorded as failed; the database was not opened");
    // The hash covers the exact text, so changing even a space in a migration that was already
    // applied keeps the database from opening. Put a schema change into a new version instead.
    auto sum = engine::sha256(m.sql);
    if (it->second.checksum != std::string(reinterpret_cast<const char*>(sum.data()), sum.size())) {
      return err(
          label(m) +
          " was applied with a different text (checksum mismatch); the database was not opened");
    }
  }

  for (const auto& m : migrations) {
    if (applied.count(m.version) != 0) continue;
    auto started = std::chrono::steady_clock::now();
    // Takes the write lock at once, so waiting for another writer happens here and not halfway
    // through the script. The script and its record share this transaction, so a crash leaves both
    // or neither. A migration's text must therefore not begin or commit a transaction itself.
    if (auto begun = exec(conn, "BEGIN IMMEDIATE"); !begun)
      return err(label(m) + " failed: " + begun.error());
    // The reason is passed by value, so it is already copied when ROLLBACK changes the
    // connection's own error text.
    auto fail = [&](std::string why) -> Result<Unit> {
      exec(conn, "ROLLBACK");
      return err(label(m) + " failed: " + why);
    };
    std::string sql(m.sql);
    if (auto ran = exec(conn, sql.c_str()); !ran) return fail(ran.error());
    // The time is measured before the record is written, since it is part of that row; it is
    // stored in nanoseconds and leaves out the commit.
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
    Stmt rec;
    std::string q =
        std::string("INSERT INTO ") + kMigrationsTable +
        " (version, description, success, checksum, execution_time) VALUES (?1, ?2, 1, ?3, ?4)";
    if (sqlite3_prepare_v2(conn, q.c_str(), -1, rec.out(), nullptr) != SQLITE_OK)
      return fail(message(conn));
    auto sum = engine::sha256(m.sql);
    sqlite3_bind_int64(rec.get(), 1, m.version);
    sqlite3_bind_text(rec.get(), 2, m.description.data(), static_cast<int>(m.description.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_blob(rec.get(), 3, sum.data(), static_cast<int>(sum.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(rec.get(), 4, static_cast<sqlite3_int64>(elapsed));
    if (sqlite3_step(rec.get()) != SQLITE_DONE) return fail(message(conn));
    if (auto done = exec(conn, "COMMIT"); !done) return fail(done.error());
  }
  return Unit{};
}

// Opens a database and returns its address, which is the handle for later calls. An address that
// is already open returns at once, without running migrations again.
Result<std::string, Failure> SqlService::load(const std::string& db) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test:
  // "sqlite:notes.db" gives "notes.db". The name must also pass check_store_name before it is
  // joined to the folder.
  std::string name = db.substr(db.rfind(kScheme, 0) == 0 ? kScheme.size() : 0);
  if (db.rfind(kScheme, 0) != 0 || !check_store_name(name)) {
    return err(Failure::of(ErrorKind::InvalidArgs, "unsupported database address \"" + db +
                                                       "\": expected sqlite:<file name>"));
  }
  std::vector<Migration> migrations;
  {
    std::lock_guard lock(mutex_);
    if (open_.count(db) != 0) return db;
    if (auto it = migrations_.find(db); it != migrations_.end()) migrations = it->second;
  }
  // SQLite creates a missing file but not a missing folder, so the folder has to exist first.
  if (auto made = app::make_dirs(config_dir_); !made) {
    return err(Failure::of(ErrorKind::Io, "cannot open " + db + ": " + made.error()));
  }

  std::string file = config_dir_ + "/" + name;
  std::string unreadable;
  auto conn = open_file(db, file, migrations, &unreadable);
  // Only damage fills unreadable. Other failures, such as a checksum mismatch or a refused
  // permission, leave the file where it is and go back to the caller.
  if (!conn && !unreadable.empty())
    conn = start_afresh(db, file, migrations, std::move(unreadable));
  if (!conn) return err(std::move(conn.error()));
  std::lock_guard lock(mutex_);
  open_[db] = *conn;
  return db;
}

// The connection to the old file must be closed before this is called. The second open gets its
// own unreadable text, which is not acted on, so a failure there is returned instead of moving
// files again. The callback runs only after the new database has opened, and before the caller has
// put the connection into open_.
Result<sqlite3*, Failure> SqlService::start_afresh(const std::string& db, const std::string& file,
                                                   const std::vector<Migration>& migrations,
                                                   std::string reason) {
  auto moved = move_aside(file);
  if (!moved) {
    return err(Failure::of(
        ErrorKind::Parse,
        "cannot open " + db + ": " + reason + "; it could not be moved aside: " + moved.error()));
  }
  std::string unreadable;
  auto conn = open_file(db, file, migrations, &unreadable);
  if (conn && on_recovered_) on_recovered_({db, file, *moved, reason});
  return conn;
}

Result<sqlite3*, Failure> SqlService::open_file(const std::string& db, const std::string& file,
                                                const std::vector<Migration>& migrations,
                                                std::string* unreadable) {
  sqlite3* conn = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &conn,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails. It holds the message and must
    // still be closed; it is null only when it could not be allocated.
    std::string why = conn != nullptr ? message(conn) : sqlite3_errstr(rc);
    sqlite3_close_v2(conn);
    return err(Failure::of(sqlite_kind(rc), "cannot open " + db + ": " + why));
  }
  // A lock held by another connection is waited for up to 5000 ms before the call fails as busy.
  sqlite3_busy_timeout(conn, 5000);
  sqlite3_extended_result_codes(conn, 1);
  // SQLite reads the file lazily, so a file that is not a database normally opens without error
  // and fails at the first statement in here. That is why damage is looked for after this call and
  // not after the open.
  auto migrated = migrate(conn, migrations);
  if (migrated) return conn;
  // The code and the message are read before the close, which ends the connection's life.
  int code = sqlite3_extended_errcode(conn);
  if ((code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT)
    *unreadable = message(conn);
  sqlite3_close_v2(conn);
  return err(Failure::of(sqlite_kind(code), "cannot open " + db + ": " + migrated.error()));
}

// Lends the pointer; open_ keeps ownership, so callers must not close it, and it is valid only
// until close or set_aside removes the entry.
Result<sqlite3*, Failure> SqlService::connection(const std::string& db) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(db);
  if (it == open_.end()) {
    return err(
        Failure::of(ErrorKind::NotFound, "database " + db + " is not loaded: call sql.load first"));
  }
  return it->second;
}

// Runs the statements of the query one after another, each with the same values. No transaction is
// opened here, so when a later statement fails, the earlier ones keep their effect unless the
// query has its own BEGIN. Rows of several statements end up in one array.
Result<Json, Failure> SqlService::run(const std::string& db, const std::string& query,
                                      const Json& values, bool collect_rows,
                                      const ChannelColumns& channel_columns) {
  auto conn = connection(db);
  if (!conn) return err(std::move(conn.error()));
  sqlite3* c = *conn;
  // Rows of the statements themselves: total_changes also counts what triggers wrote (the history's
  // search index), which is not what a caller asked to change.
  sqlite3_int64 rows_affected = 0;
  Json rows = Json::array();
  const char* tail = query.data();
  const char* end = query.data() + query.size();
  bool rebuilt = false;
  while (tail < end) {
    const char* start = tail;
    const std::size_t rows_before = rows.size();
    // The failure is kept outside the inner block so that the statement is finalized before a
    // rebuild writes or the connection is closed.
    std::optional<Failure> failed;
    {
      Stmt stmt;
      const char* next = nullptr;
      if (sqlite3_prepare_v3(c, tail, static_cast<int>(end - tail), 0, stmt.out(), &next) !=
          SQLITE_OK) {
        failed = failure(c);
      } else {
        tail = next;
        if (stmt.get() == nullptr) continue;  // whitespace or a comment
        if (auto bound = bind(c, stmt.get(), values); !bound) {
          return err(Failure::of(ErrorKind::InvalidArgs, std::move(bound.error())));
        }
        const sqlite3_int64 total_before = sqlite3_total_changes64(c);
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
          // Rows are dropped but stepping goes on, because a statement such as INSERT with
          // RETURNING must run to its end to complete.
          if (!collect_rows) continue;
          int n = sqlite3_column_count(stmt.get());
          std::vector<schema::JsonMember> row;
          row.reserve(static_cast<std::size_t>(n));
          for (int i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(stmt.get(), i);
            row.push_back({name != nullptr ? name : "", column_value(stmt.get(), i)});
            channel_columns.apply(row.back());
          }
          rows.push_back(Json::object(std::move(row)));
        }
        if (rc != SQLITE_DONE)
          failed = failure(c);
        else if (sqlite3_total_changes64(c) != total_before)
          rows_affected += sqlite3_changes64(c);
      }
    }
    if (!failed) continue;
    if (!damaged(sqlite3_extended_errcode(c))) return err(std::move(*failed));
    // A damaged search index is made anew from its table, and the statement runs again; damage
    // anywhere else sets the whole file aside, as at load, so that new rows are not written into
    // it unseen. The caller hears of the damage either way.
    if (!rebuilt && rebuild_search_indexes(c)) {
      // One rebuild is allowed per call, so a statement that still meets damage goes on to
      // set_aside instead of looping.
      rebuilt = true;
      // Drops the rows of the broken attempt, which would otherwise appear twice: with 10 rows
      // before and 4 read until the failure, the array goes back to 10. The position returns to
      // start because a successful prepare had already moved it past this statement.
      rows.as_array().resize(rows_before);
      tail = start;
      continue;
    }
    return err(set_aside(db, std::move(*failed)));
  }
  if (collect_rows) return rows;
  Json result = Json::object();
  result.set("rowsAffected", Json(static_cast<long long>(rows_affected)));
  // SQLite keeps this value per connection, so after a call that inserted nothing it is still the
  // id of an earlier insert.
  result.set("lastInsertId", Json(static_cast<long long>(sqlite3_last_insert_rowid(c))));
  return result;
}

// Returns the original failure with its kind, its text extended by what was done. The entry leaves
// open_ first, so if no new database can be opened, later statements are told to load instead of
// using a closed connection.
Failure SqlService::set_aside(const std::string& db, Failure why) {
  std::vector<Migration> migrations;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(db);
    if (it != open_.end()) {
      sqlite3_close_v2(it->second);
      open_.erase(it);
    }
    if (auto m = migrations_.find(db); m != migrations_.end()) migrations = m->second;
  }
  // Dropping the prefix without a test relies on load having accepted this address; run gets here
  // only with a connection found in open_.
  std::string file = config_dir_ + "/" + db.substr(kScheme.size());
  auto conn = start_afresh(db, file, migrations, why.text);
  if (!conn) {
    why.text = conn.error().text;
    return why;
  }
  {
    std::lock_guard lock(mutex_);
    open_[db] = *conn;
  }
  why.text += "; the damaged database was set aside and a new one started";
  return why;
}

Result<Json, Failure> SqlService::execute(const std::string& db, const std::string& query,
                                          const Json& values) {
  return run(db, query, values, false);
}

Result<Json, Failure> SqlService::select(const std::string& db, const std::string& query,
                                         const Json& values,
                                         const ChannelColumns& channel_columns) {
  return run(db, query, values, true, channel_columns);
}

// Changes the column only if a channel function exists, the value is a string, the column is
// listed and the function returns an address; otherwise the text stays in the row. The size is
// read before the value that owns the text is overwritten, and it counts bytes, not characters:
// "é" is 2.
void SqlService::ChannelColumns::apply(schema::JsonMember& column) const {
  if (!to_channel || !column.value.is_string() ||
      std::find(columns.begin(), columns.end(), column.key) == columns.end()) {
    return;
  }
  std::string& text = column.value.as_string();
  const std::size_t bytes = text.size();
  if (auto url = to_channel(text)) {
    column.value =
        Json::object({{"channel", Json::object({{"url", Json(std::move(*url))},
                                                {"bytes", Json(static_cast<long long>(bytes))}})}});
  }
}

// Closes one database, or all of them for null, and returns whether any was open. sqlite3_close_v2
// puts off the real close while a statement is unfinished. Erasing returns the next entry, so the
// loop steps forward only when it keeps one.
bool SqlService::close(const std::string* db) {
  std::lock_guard lock(mutex_);
  bool closed = false;
  for (auto it = open_.begin(); it != open_.end();) {
    if (db == nullptr || it->first == *db) {
      sqlite3_close_v2(it->second);
      it = open_.erase(it);
      closed = true;
    } else {
      ++it;
    }
  }
  return closed;
}

// The handlers keep a pointer to this service, so it must outlive their use by the registry. Bad
// arguments are answered at once; other replies come from the queue, whose tasks own copies of
// their arguments because the call is only a reference.
void SqlService::register_commands(bridge::ServiceRegistry& registry) {
  registry.add("sql.load", [this](const bridge::Call& call, ReplyFn reply) {
    Args a("sql.load", call.args);
    auto db = a.string("db");
    if (!db) return reply(CommandReply::invalid_args(db.error()));
    queue_.post([this, db = *db, reply = std::move(reply)] {
      auto loaded = load(db);
      reply(loaded ? CommandReply::ok(Json(*loaded))
                   : CommandReply::error(std::move(loaded.error())));
    });
  });
  auto statement = [this](std::string name, bool rows) {
    return [this, name, rows](const bridge::Call& call, ReplyFn reply) {
      Args a(name, call.args);
      auto db = a.string("db");
      if (!db) return reply(CommandReply::invalid_args(db.error()));
      auto query = a.string("query");
      if (!query) return reply(CommandReply::invalid_args(query.error()));
      auto given = a.optional("values", &Json::is_array, "an array");
      if (!given) return reply(CommandReply::invalid_args(given.error()));
      // A call without values gets an empty array, which suits a query without parameters.
      Json values = *given != nullptr ? **given : Json::array();
      ChannelColumns channel_columns;
      if (rows) {
        auto columns = a.optional_strings("channelColumns");
        if (!columns) return reply(CommandReply::invalid_args(columns.error()));
        channel_columns = {std::move(*columns), call.to_channel};
      }
      queue_.post([this, rows, db = *db, query = *query, values = std::move(values),
                   channel_columns = std::move(channel_columns), reply = std::move(reply)] {
        auto r = rows ? select(db, query, values, channel_columns) : execute(db, query, values);
        reply(r ? CommandReply::ok(*r) : CommandReply::error(std::move(r.error())));
      });
    };
  };
  registry.add("sql.execute", statement("sql.execute", false));
  registry.add("sql.select", statement("sql.select", true));
  registry.add("sql.close", [this](const bridge::Call& call, ReplyFn reply) {
    // Without a database, every one is closed.
    auto db = Args("sql.close", call.args).optional_string("db", "a string");
    if (!db) return reply(CommandReply::invalid_args(db.error()));
    // Closing is queued as well, so statements posted earlier finish on an open connection.
    queue_.post([this, db = std::move(*db), reply = std::move(reply)] {
      reply(CommandReply::ok(Json(close(db ? &*db : nullptr))));
    });
  });
}

// Asks the linked library itself, which can differ from the header this was compiled with when
// SQLite is a shared library.
std::string sqlite_version_text() { return std::string("SQLite ") + sqlite3_libversion(); }

}  // namespace corvane::desktop::services
