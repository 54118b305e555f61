#include "db/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "db/item_grams.h"
#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/json.h"
#include "platform/process.h"

namespace pelko::db {

namespace {

// A page cache of 32 MiB (SQLite's default is 2 MiB): a search reads the items of the newest
// threads, thousands of pages that would otherwise be read from the file again on every search.
constexpr const char* kPragmas =
    "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA cache_size = -32768;";

constexpr const char* kFirstTables = R"sql(
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS threads (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  provider TEXT NOT NULL,
  model TEXT NOT NULL DEFAULT '',
  access TEXT NOT NULL,
  cwd TEXT NOT NULL,
  branch TEXT NOT NULL DEFAULT '',
  session_id TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'idle',
  unread INTEGER NOT NULL DEFAULT 0,
  cost_usd REAL NOT NULL DEFAULT 0,
  tokens_in INTEGER NOT NULL DEFAULT 0,
  tokens_out INTEGER NOT NULL DEFAULT 0,
  origin TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  thread_id TEXT NOT NULL REFERENCES threads(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  data TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS items_thread ON items(thread_id, id);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS archived (
  thread_id TEXT PRIMARY KEY REFERENCES threads(id) ON DELETE CASCADE,
  at INTEGER NOT NULL
);
)sql";

constexpr const char* kSchedules = R"sql(
CREATE TABLE IF NOT EXISTS schedules (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  input TEXT NOT NULL,
  enabled INTEGER NOT NULL,
  next_at INTEGER NOT NULL,
  last_thread TEXT,
  last_error TEXT,
  last_at INTEGER
);
)sql";

constexpr const char* kPersonas = R"sql(
CREATE TABLE IF NOT EXISTS personas (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT 'accent',
  avatar TEXT NOT NULL DEFAULT '',
  provider TEXT NOT NULL,
  model TEXT NOT NULL DEFAULT '',
  access TEXT NOT NULL,
  instructions TEXT NOT NULL DEFAULT '',
  suggestions TEXT NOT NULL DEFAULT '[]',
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
)sql";

constexpr const char* kSubagents = R"sql(
CREATE TABLE IF NOT EXISTS subagents (
  id TEXT PRIMARY KEY,
  persona_id TEXT NOT NULL REFERENCES personas(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL,
  model TEXT NOT NULL DEFAULT '',
  access TEXT NOT NULL,
  instructions TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  played_by TEXT NOT NULL DEFAULT 'agent'
);
)sql";

// An index of the conversation items' stored text by its pieces (db/item_grams.h), which search
// uses to pick the rows its LIKE then checks. Contentless. The triggers only queue each change
// (the text to add or take out) in a plain table, so that any SQLite client can still write
// items; the program, which has the index's tokenizer, moves the queue into the index before it
// reads the index (flush_item_search).
constexpr const char* kItemSearch = R"sql(
CREATE VIRTUAL TABLE items_search USING fts5(
  data, content='', columnsize=0, detail=none, tokenize='item_grams'
);
CREATE TABLE items_search_queue (
  seq INTEGER PRIMARY KEY,
  item INTEGER NOT NULL,
  data TEXT NOT NULL,
  take_out INTEGER NOT NULL
);
CREATE TRIGGER items_search_insert AFTER INSERT ON items
WHEN new.kind IN ('user', 'assistant') BEGIN
  INSERT INTO items_search_queue (item, data, take_out) VALUES (new.id, new.data, 0);
END;
CREATE TRIGGER items_search_delete AFTER DELETE ON items
WHEN old.kind IN ('user', 'assistant') BEGIN
  INSERT INTO items_search_queue (item, data, take_out) VALUES (old.id, old.data, 1);
END;
CREATE TRIGGER items_search_update AFTER UPDATE ON items
WHEN old.kind IN ('user', 'assistant') OR new.kind IN ('user', 'assistant') BEGIN
  INSERT INTO items_search_queue (item, data, take_out)
    SELECT old.id, old.data, 1 WHERE old.kind IN ('user', 'assistant');
  INSERT INTO items_search_queue (item, data, take_out)
    SELECT new.id, new.data, 0 WHERE new.kind IN ('user', 'assistant');
END;
INSERT INTO items_search (rowid, data) SELECT id, data FROM items WHERE kind IN ('user', 'assistant');
)sql";

// An index of an earlier kind (by three-character pieces only) goes with its triggers and queue.
constexpr const char* kDropItemSearch = R"sql(
DROP TRIGGER IF EXISTS items_search_insert;
DROP TRIGGER IF EXISTS items_search_delete;
DROP TRIGGER IF EXISTS items_search_update;
DROP TABLE IF EXISTS items_search_queue;
DROP TABLE IF EXISTS items_search;
)sql";

// The CREATE statement of the index table, or none when there is none.
Result<std::optional<std::string>> item_search_sql(Connection& conn) {
  auto stmt =
      conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'items_search'");
  if (!stmt) return std::unexpected(stmt.error());
  auto found = stmt->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::nullopt;
  return stmt->optional_text(0);
}

// The index comes with its triggers and every row already stored, or not at all; one of an
// earlier kind is replaced in the same step.
Result<void> add_item_search(Connection& conn) {
  auto sql = item_search_sql(conn);
  if (!sql) return std::unexpected(sql.error());
  const bool earlier = sql->has_value();
  if (earlier && (*sql)->find(kItemGramsTokenizer) != std::string::npos)
    return flush_item_search(conn);
  if (auto r = conn.exec("SAVEPOINT item_search"); !r) return r;
  // Without the index table a queue left behind is stale: the new index is filled from every row.
  auto r = conn.exec(earlier ? kDropItemSearch : "DROP TABLE IF EXISTS items_search_queue");
  if (r) r = conn.exec(kItemSearch);
  if (!r) {
    (void)conn.exec("ROLLBACK TO item_search; RELEASE item_search;");
    return r;
  }
  return conn.exec("RELEASE item_search");
}

// The columns added since their tables were first made, in the order they came: each is added
// only when it is missing, which its probe shows by failing to compile.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};

constexpr AddedColumn kAddedColumns[] = {
    {"personas", "description", "TEXT NOT NULL DEFAULT ''"},
    {"personas", "effort", "TEXT NOT NULL DEFAULT ''"},
    {"subagents", "played_by", "TEXT NOT NULL DEFAULT 'agent'"},
    {"subagents", "cap_cents", "INTEGER NOT NULL DEFAULT 0"},
    {"subagents", "max_parallel", "INTEGER NOT NULL DEFAULT 0"},
    {"subagents", "skills", "TEXT NOT NULL DEFAULT '[]'"},
    {"subagents", "color", "TEXT NOT NULL DEFAULT ''"},
    {"subagents", "teammate_id", "TEXT NOT NULL DEFAULT ''"},
    {"subagents", "teammate_name", "TEXT NOT NULL DEFAULT ''"},
    {"subagents", "effort", "TEXT NOT NULL DEFAULT ''"},
    {"threads", "persona_id", "TEXT"},
    {"threads", "effort", "TEXT NOT NULL DEFAULT ''"},
    {"projects", "namespace", "TEXT"},
};

Result<void> add_missing_columns(Connection& conn) {
  for (const auto& [table, column, definition] : kAddedColumns) {
    if (conn.prepare(fmt::format("SELECT {} FROM {} LIMIT 0", column, table))) continue;
    auto added =
        conn.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, definition));
    if (!added) return added;
  }
  return {};
}

// Takes the group's and others' permissions from `path` when it has any; a missing path is fine.
Result<void> make_private(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(fd::errno_text(errno));
  }
  if ((st.st_mode & 077) == 0) return {};
  if (::chmod(path.c_str(), st.st_mode & 07700) != 0) return std::unexpected(fd::errno_text(errno));
  return {};
}

// The folder and the database's files are the person's alone. SQLite gives the -wal and -shm
// files the mode of the database file, so a database file made 0600 here keeps them private.
Result<void> make_store_private(const std::filesystem::path& dir) {
  if (auto r = make_private(dir); !r) return r;
  const std::filesystem::path db = dir / kDatabaseFile;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (auto r = make_private(db.string() + suffix); !r) return r;
  }
  // Made here before SQLite would make it with 0644; an empty file is an empty database.
  fd::Fd made(::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!made && errno != EEXIST) return std::unexpected(fd::errno_text(errno));
  return {};
}

}  // namespace

std::filesystem::path app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (xdg && *xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : "/") / ".local" / "share";
  }
  return base / "com.pelko.desktop";
}

namespace {

Result<void> create_and_migrate_steps(Connection& conn) {
  if (auto r = conn.exec(kFirstTables); !r) return r;
  if (auto r = add_item_search(conn); !r) return r;
  for (const char* tables : {kSchedules, kPersonas, kSubagents}) {
    if (auto r = conn.exec(tables); !r) return r;
  }
  return add_missing_columns(conn);
}

}  // namespace

// One transaction: a new store is made with one commit (not one synced commit a statement, which
// held up the window's start), and a migration cut short leaves the schema as it was.
Result<void> create_and_migrate(Connection& conn) {
  if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return r;
  auto r = create_and_migrate_steps(conn);
  if (!r) {
    (void)conn.exec("ROLLBACK");
    return r;
  }
  auto committed = conn.exec("COMMIT");
  if (!committed) (void)conn.exec("ROLLBACK");
  return committed;
}

Result<void> recover_after_crash(Database& db) {
  OJson notice;
  notice["level"] = "warn";
  notice["text"] =
      "Pelko Desktop was closed while the agent was working on this. Send a message to continue.";
  std::string notice_text = dump(notice);
  std::int64_t now = now_millis();

  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  Connection& c = **conn;
  if (auto r = c.exec(
          "UPDATE items SET data = json_set(data, '$.status', 'stopped') WHERE kind = 'tool' AND "
          "json_extract(data, '$.status') = 'running' AND thread_id IN (SELECT id FROM threads "
          "WHERE status = 'running')");
      !r)
    return r;
  if (auto r =
          c.exec("UPDATE items SET data = json_set(data, '$.status', 'unanswered') WHERE kind = "
                 "'approval' AND json_extract(data, '$.status') = 'pending'");
      !r)
    return r;
  auto insert = c.prepare(
      "INSERT INTO items (thread_id, kind, data, created_at) SELECT id, 'notice', ?1, ?2 FROM "
      "threads WHERE status = 'running'");
  if (!insert) return std::unexpected(insert.error());
  if (auto r = insert->bind(1, notice_text).bind(2, now).run(); !r) return r;
  return c.exec("UPDATE threads SET status = 'stopped' WHERE status = 'running'");
}

Result<DatabasePtr> prepare_database(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  if (auto r = make_store_private(dir); !r) return std::unexpected(r.error());
  auto conn = Connection::open((dir / kDatabaseFile).string(), kBusyTimeoutMs);
  if (!conn) return std::unexpected(conn.error());
  if (auto r = conn->exec(kPragmas); !r) return std::unexpected(r.error());
  if (auto r = create_and_migrate(*conn); !r) return std::unexpected(r.error());
  auto db = std::make_shared<Database>(std::move(*conn), dir);
  if (auto r = recover_after_crash(*db); !r) return std::unexpected(r.error());
  process::end_left_groups(db->run_groups_folder());
  process::record_run_token(db->run_groups_folder());
  return db;
}

}  // namespace pelko::db
