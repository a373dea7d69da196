#pragma once

// SQLite databases in the configuration folder, addressed as "sqlite:<file name>". Loading a
// database applies its registered migrations; statements take positional parameters $1, $2, …
// bound by number. All work runs in call order on one worker thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/migrations.hpp"
#include "services/serial_queue.hpp"
#include "services/service.hpp"

struct sqlite3;

namespace corvane::desktop::services {

class SqlService {
 public:
  explicit SqlService(std::string config_dir);
  ~SqlService();
  SqlService(const SqlService&) = delete;
  SqlService& operator=(const SqlService&) = delete;

  void add_migrations(std::string db, std::span<const Migration> migrations);

  // sql.load, sql.execute, sql.select, sql.close (run on the worker, replies from there).
  void register_commands(ServiceRegistry& registry);

  // The operations themselves, on the calling thread.
  schema::Result<std::string, Failure> load(const std::string& db);
  // {rowsAffected, lastInsertId}
  schema::Result<Json, Failure> execute(const std::string& db, const std::string& query,
                                        const Json& values);
  // Array of row objects keyed by column name.
  schema::Result<Json, Failure> select(const std::string& db, const std::string& query,
                                       const Json& values);
  bool close(const std::string* db);

  // The table in which applied migrations are recorded.
  static constexpr const char* kMigrationsTable = "_corvane_migrations";

 private:
  schema::Result<sqlite3*, Failure> connection(const std::string& db);
  schema::Result<schema::Unit> migrate(sqlite3* conn, std::span<const Migration> migrations);
  schema::Result<Json, Failure> run(const std::string& db, const std::string& query,
                                    const Json& values, bool collect_rows);

  std::string config_dir_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Migration>> migrations_;
  std::map<std::string, sqlite3*> open_;
  SerialQueue queue_;
};

}  // namespace corvane::desktop::services
