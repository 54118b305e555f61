#pragma once
// The process's one SQLite connection behind one lock, and its preparation at start-up.
#include <filesystem>
#include <memory>

#include "db/sqlite.h"
#include "platform/lock.h"

namespace pelko::db {

inline constexpr const char* kDatabaseFile = "pelko-desktop.db";
inline constexpr int kBusyTimeoutMs = 5000;
// Beside the database: the records of the agents' process groups (see platform/process.h).
inline constexpr const char* kRunGroupsFolder = "run-groups";

// Every store operation locks it for the whole of one call.
class Database {
 public:
  explicit Database(Connection conn, std::filesystem::path folder = {})
      : conn_(std::move(conn)), folder_(std::move(folder)) {}

  // The connection, or "poisoned lock: another task failed inside".
  auto lock() { return conn_.lock(); }

  // The folder of the records of the agents' process groups; empty for a database without a
  // folder of its own.
  std::filesystem::path run_groups_folder() const {
    return folder_.empty() ? folder_ : folder_ / kRunGroupsFolder;
  }

 private:
  PoisonMutex<Connection> conn_;
  const std::filesystem::path folder_;
};

using DatabasePtr = std::shared_ptr<Database>;

// Creates `app_data_dir` (0700) and opens "pelko-desktop.db" (0600) in it, sets the pragmas,
// creates and migrates the schema and settles what an unclean exit left behind (the threads'
// runs, then what is left of their agents' process groups). A folder or database file that
// others may read is made private first.
Result<DatabasePtr> prepare_database(const std::filesystem::path& app_data_dir);

// The schema steps alone on an open connection (used by prepare_database).
Result<void> create_and_migrate(Connection& conn);

// Marks interrupted runs stopped and tells their threads so.
Result<void> recover_after_crash(Database& db);

// The application data folder: $XDG_DATA_HOME (else ~/.local/share) + "/com.pelko.desktop".
std::filesystem::path app_data_dir();

}  // namespace pelko::db
