#pragma once

// SQLite databases in the configuration folder, addressed as "sqlite:<file name>". Loading a
// database applies its registered migrations; statements take positional parameters $1, $2, …
// bound by number. All work runs in call order on one worker thread.
//
// A file that is not a database, or is damaged where loading reads it, is never deleted: loading
// moves it aside (with its journal files) under "<name>.corrupt-<UTC time>", starts a fresh
// database and reports the move through the recovery callback. Damage a statement meets later is
// handled the same way, and the statement fails saying so; a damaged full-text index is rebuilt
// from its table instead.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/serial_queue.hpp"
#include "bridge/service.hpp"
#include "services/migrations.hpp"

struct sqlite3;

namespace corvane::desktop::services {

// Emitted with {db, path, movedTo, reason} when loading moved an unreadable database aside.
inline constexpr std::string_view kDatabaseRecoveredEvent = "sql://recovered";

// The SQLite this process runs with, e.g. "SQLite 3.40.1".
std::string sqlite_version_text();

class SqlService {
 public:
  explicit SqlService(std::string config_dir);
  ~SqlService();
  SqlService(const SqlService&) = delete;
  SqlService& operator=(const SqlService&) = delete;

  void add_migrations(std::string db, std::span<const Migration> migrations);

  struct Recovery {
    std::string db;        // the address
    std::string path;      // the file that could not be read
    std::string moved_to;  // where it is now
    std::string reason;    // SQLite's message
  };
  void on_recovered(std::function<void(const Recovery&)> callback) {
    on_recovered_ = std::move(callback);
  }

  // sql.load, sql.execute, sql.select, sql.close (run on the worker, replies from there).
  void register_commands(bridge::ServiceRegistry& registry);

  // The operations themselves, on the calling thread.
  schema::Result<std::string, Failure> load(const std::string& db);
  // {rowsAffected, lastInsertId}
  schema::Result<Json, Failure> execute(const std::string& db, const std::string& query,
                                        const Json& values);
  // Text values of these columns go to a channel by to_channel, when it takes them, and are
  // replaced by its reference {"channel":{"url","bytes"}}: a large cached description then reaches
  // the page by its address, never as a string of the reply.
  struct ChannelColumns {
    std::vector<std::string> columns;
    ChannelFn to_channel;
    void apply(schema::JsonMember& column) const;
  };
  // Array of row objects keyed by column name.
  schema::Result<Json, Failure> select(const std::string& db, const std::string& query,
                                       const Json& values,
                                       const ChannelColumns& channel_columns = {});
  bool close(const std::string* db);

  // The table in which applied migrations are recorded.
  static constexpr const char* kMigrationsTable = "_corvane_migrations";

 private:
  schema::Result<sqlite3*, Failure> connection(const std::string& db);
  // Moves an unreadable file aside and opens a fresh database in its place.
  schema::Result<sqlite3*, Failure> start_afresh(const std::string& db, const std::string& file,
                                                 const std::vector<Migration>& migrations,
                                                 std::string reason);
  // A statement met a damaged file: it is closed and set aside; why, saying so, for the caller.
  Failure set_aside(const std::string& db, Failure why);
  schema::Result<sqlite3*, Failure> open_file(const std::string& db, const std::string& file,
                                              const std::vector<Migration>& migrations,
                                              std::string* unreadable);
  schema::Result<schema::Unit> migrate(sqlite3* conn, std::span<const Migration> migrations);
  schema::Result<Json, Failure> run(const std::string& db, const std::string& query,
                                    const Json& values, bool collect_rows,
                                    const ChannelColumns& channel_columns = {});

  std::string config_dir_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Migration>> migrations_;
  std::map<std::string, sqlite3*> open_;
  std::function<void(const Recovery&)> on_recovered_;
  bridge::SerialQueue queue_;
};

}  // namespace corvane::desktop::services
