#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "db/store.h"
#include "platform/clock.h"

namespace pelko::db::testing {
namespace {

// "name type notnull default pk" per column, one line each, in file order.
std::string table_info(Connection& c, const std::string& table) {
  auto s = c.prepare(fmt::format("PRAGMA table_info({})", table));
  EXPECT_TRUE(s);
  std::string out;
  while (*s->step()) {
    // The outer check is for a failed read, the inner one for SQL NULL, which means no default and
    // prints as "-". A default of empty text arrives as its SQL literal, so it prints as two
    // quotes: "model TEXT 1 '' 0".
    auto dflt = s->optional_text(4);
    out += fmt::format("{} {} {} {} {}\n", *s->text(1), *s->text(2), *s->integer(3),
                       dflt && *dflt ? **dflt : "-", *s->integer(5));
  }
  return out;
}

// Sorting by name keeps the dump independent of the order of creation. Automatic indexes have a
// NULL sql, which COALESCE turns into empty text. Table rows are not part of the dump.
std::string schema_sql(Connection& c) {
  auto s =
      c.prepare("SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master ORDER BY name");
  std::string out;
  while (*s->step())
    out += fmt::format("{}|{}|{}|{}\n", *s->text(0), *s->text(1), *s->text(2), *s->text(3));
  return out;
}

// The column order counts as well as the columns. ALTER TABLE adds a column at the end, so a fresh
// file must list its columns in the order a migrated one gets them. "id TEXT 0 - 1" has a notnull
// of 0 because SQLite does not imply NOT NULL for a TEXT primary key.
const std::pair<const char*, const char*> kExpectedTables[] = {
    {"projects",
     "id TEXT 0 - 1\nname TEXT 1 - 0\npath TEXT 1 - 0\ncreated_at INTEGER 1 - 0\nnamespace TEXT 0 "
     "- 0\n"},
    {"threads",
     "id TEXT 0 - 1\nproject_id TEXT 1 - 0\ntitle TEXT 1 - 0\nprovider TEXT 1 - 0\n"
     "model TEXT 1 '' 0\naccess TEXT 1 - 0\ncwd TEXT 1 - 0\nbranch TEXT 1 '' 0\n"
     "session_id TEXT 1 '' 0\nstatus TEXT 1 'idle' 0\nunread INTEGER 1 0 0\ncost_usd REAL 1 0 0\n"
     "tokens_in INTEGER 1 0 0\ntokens_out INTEGER 1 0 0\norigin TEXT 0 - 0\n"
     "created_at INTEGER 1 - 0\nupdated_at INTEGER 1 - 0\npersona_id TEXT 0 - 0\neffort TEXT 1 '' "
     "0\n"},
    {"items",
     "id INTEGER 0 - 1\nthread_id TEXT 1 - 0\nkind TEXT 1 - 0\ndata TEXT 1 - 0\ncreated_at INTEGER "
     "1 - 0\n"},
    {"settings", "key TEXT 0 - 1\nvalue TEXT 1 - 0\n"},
    {"archived", "thread_id TEXT 0 - 1\nat INTEGER 1 - 0\n"},
    {"schedules",
     "id TEXT 0 - 1\nproject_id TEXT 1 - 0\ninput TEXT 1 - 0\nenabled INTEGER 1 - 0\n"
     "next_at INTEGER 1 - 0\nlast_thread TEXT 0 - 0\nlast_error TEXT 0 - 0\nlast_at INTEGER 0 - "
     "0\n"},
    {"personas",
     "id TEXT 0 - 1\nname TEXT 1 - 0\nrole TEXT 1 '' 0\ncolor TEXT 1 'accent' 0\navatar TEXT 1 '' "
     "0\n"
     "provider TEXT 1 - 0\nmodel TEXT 1 '' 0\naccess TEXT 1 - 0\ninstructions TEXT 1 '' 0\n"
     "suggestions TEXT 1 '[]' 0\nis_default INTEGER 1 0 0\ncreated_at INTEGER 1 - 0\n"
     "description TEXT 1 '' 0\neffort TEXT 1 '' 0\n"},
    {"subagents",
     "id TEXT 0 - 1\npersona_id TEXT 1 - 0\nname TEXT 1 - 0\nrole TEXT 1 '' 0\n"
     "description TEXT 1 - 0\nmodel TEXT 1 '' 0\naccess TEXT 1 - 0\ninstructions TEXT 1 '' 0\n"
     "created_at INTEGER 1 - 0\nplayed_by TEXT 1 'agent' 0\ncap_cents INTEGER 1 0 0\n"
     "max_parallel INTEGER 1 0 0\nskills TEXT 1 '[]' 0\ncolor TEXT 1 '' 0\nteammate_id TEXT 1 '' "
     "0\n"
     "teammate_name TEXT 1 '' 0\neffort TEXT 1 '' 0\n"},
};

// Run on fresh and on migrated files alike, so both must reach the same schema. The lock is held
// until return, and callers take theirs afterwards. A failed ASSERT leaves this helper only; the
// calling test goes on.
void expect_current_schema(Database& db) {
  auto c = db.lock();
  ASSERT_TRUE(c);
  for (const auto& [table, want] : kExpectedTables)
    EXPECT_EQ(table_info(**c, table), want) << table;
  // Indexes that SQLite makes for PRIMARY KEY and UNIQUE have no sql and drop out here. One index
  // must remain, so the second step has to find no row.
  auto idx = (*c)->prepare(
      "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
  ASSERT_TRUE(*idx->step());
  EXPECT_EQ(*idx->text(0), "items_thread");
  EXPECT_EQ(*idx->text(1), "items");
  EXPECT_FALSE(*idx->step());
  // The name filter leaves out SQLite's internal tables, such as sqlite_sequence. A virtual table
  // and its shadow tables count as type 'table': 8 + 1 + 3 + 1 = 13.
  auto tables = (*c)->prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  ASSERT_TRUE(*tables->step());
  // The eight tables and the search index over items with its three shadow tables and its queue.
  EXPECT_EQ(*tables->integer(0), 13);
  // A trigger's tbl_name is the table it fires on, while a shadow table carries its own name and
  // so does not match. The subquery sorts first because group_concat joins rows as they reach it.
  auto search = (*c)->prepare(
      "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE tbl_name IN "
      "('items', 'items_search') AND type IN ('table', 'trigger') ORDER BY name)");
  ASSERT_TRUE(*search->step());
  EXPECT_EQ(*search->text(0),
            "items items_search items_search_delete items_search_insert items_search_update");
}

TEST_F(StoreTest, FreshFileHasTheSchemaAndPragmas) {
  expect_current_schema(*db_);
  auto c = db_->lock();
  auto mode = (*c)->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(*mode->text(0), "wal");
  // Unlike the WAL mode, which is stored in the file, foreign_keys belongs to a connection, so it
  // is asked on the one the store itself uses.
  auto fk = (*c)->prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(*fk->step());
  EXPECT_EQ(*fk->integer(0), 1);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "pelko-desktop.db"));
}

TEST(Schema, CreatesMissingParentFolders) {
  TempDir dir;
  auto nested = dir.path() / "a" / "b" / "com.pelko.desktop";
  auto db = prepare_database(nested);
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(std::filesystem::exists(nested / "pelko-desktop.db"));
}

TEST(Schema, FolderThatCannotBeMadeFailsWithSystemText) {
  TempDir dir;
  // The temporary stream closes at the end of the statement, leaving a regular file where a folder
  // is needed. The error must be the system's text alone, with no path or prefix.
  std::ofstream(dir.path() / "file") << "x";
  auto db = prepare_database(dir.path() / "file" / "sub");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "Not a directory");
}

// The mask drops the file type and keeps the permission bits together with setuid, setgid and
// sticky, so a match with 0700 also means that none of those three is set.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

const char* const kStoreFiles[] = {"pelko-desktop.db", "pelko-desktop.db-wal",
                                   "pelko-desktop.db-shm"};

// Writes a row, so that the -wal and -shm files exist while the connection is open.
void write_setting(Database& db) {
  // The lock ends with this function but the connection stays open in db. That matters because
  // SQLite normally removes -wal and -shm when the last connection closes.
  auto c = db.lock();
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('k', 'v')"));
}

TEST(Schema, TheFolderAndTheDatabaseFilesAreTheOwnersAlone) {
  // A umask that lets everyone read: the modes come from the preparation, not from it.
  const mode_t old_umask = ::umask(022);
  // Under this umask a plain mkdir gives 0755 and a plain new file 0644, so neither would pass by
  // chance. The umask belongs to the whole process and is put back before the first ASSERT, which
  // could otherwise return with it still changed.
  TempDir dir;
  const auto app = dir.path() / "com.pelko.desktop";
  auto db = prepare_database(app);
  ::umask(old_umask);
  ASSERT_TRUE(db) << db.error();
  write_setting(**db);
  EXPECT_EQ(mode_of(app), 0700u);
  for (const char* file : kStoreFiles) EXPECT_EQ(mode_of(app / file), 0600u) << file;
}

TEST(Schema, WiderModesOfAnExistingStoreAreTightenedOnStart) {
  struct Case {
    mode_t folder, files;
    unsigned want_folder, want_files;
  };
  // Bits for the group and for others must both go: 0750 loses its group bits, 0701 and 0602 those
  // for others. The last case is already tight and must stay as it is.
  const Case cases[] = {
      {0755, 0644, 0700, 0600}, {0777, 0666, 0700, 0600}, {0750, 0640, 0700, 0600},
      {0701, 0602, 0700, 0600}, {0700, 0600, 0700, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:o} {:o}", c.folder, c.files));
    TempDir dir;
    const auto app = dir.path() / "com.pelko.desktop";
    {
      // This scope closes the first store, so the call further down is a real second start on the
      // same files.
      auto db = prepare_database(app);
      ASSERT_TRUE(db) << db.error();
      write_setting(**db);
    }
    // What an older start left: a wider folder and files, with -wal and -shm beside the file.
    for (const char* file : kStoreFiles) {
      // Append mode creates a missing -wal or -shm and leaves existing content alone, so the
      // database keeps its row. chmod is not filtered by the umask, so even 0666 is set in full.
      std::ofstream(app / file, std::ios::app).flush();
      ASSERT_EQ(::chmod((app / file).c_str(), c.files), 0);
    }
    ASSERT_EQ(::chmod(app.c_str(), c.folder), 0);

    auto db = prepare_database(app);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(mode_of(app), c.want_folder);
    for (const char* file : kStoreFiles) EXPECT_EQ(mode_of(app / file), c.want_files) << file;
    // The row from the first start must still be there: tightening may not replace or empty the
    // database.
    auto conn = (*db)->lock();
    auto row = (*conn)->prepare("SELECT value FROM settings WHERE key = 'k'");
    ASSERT_TRUE(row);
    ASSERT_TRUE(*row->step());
    EXPECT_EQ(*row->text(0), "v");
  }
}

TEST(Schema, SecondOpenChangesNothing) {
  TempDir dir;
  std::string first, second;
  {
    auto db = prepare_database(dir.path());
    ASSERT_TRUE(db);
    // The temporary guard lives until the end of the full expression, so the lock is held while
    // the dump is made and is gone on the next line.
    first = schema_sql(**(*db)->lock());
  }
  {
    auto db = prepare_database(dir.path());
    ASSERT_TRUE(db);
    second = schema_sql(**(*db)->lock());
  }
  EXPECT_EQ(first, second);
}

// The schema is made in one transaction: a step that fails leaves the file as it was.
TEST(Schema, AMigrationThatFailsPartWayLeavesTheFileAsItWas) {
  TempDir dir;
  const auto file = dir.path() / "pelko-desktop.db";
  // An index holding the schedules table's name makes that step fail after the first tables.
  run_sql(file, "CREATE TABLE x (a); CREATE INDEX schedules ON x (a);");
  std::string before;
  {
    // Opened directly, since prepare_database would migrate the file. The scope closes this
    // connection before the migration starts.
    auto c = Connection::open(file.string(), 1000);
    ASSERT_TRUE(c);
    before = schema_sql(*c);
  }
  auto db = prepare_database(dir.path());
  ASSERT_FALSE(db);
  // Tables and indexes share one set of names in SQLite, so the clash is reported with the name.
  // Just that name is looked for, not the full wording.
  EXPECT_NE(db.error().find("schedules"), std::string::npos) << db.error();
  auto c = Connection::open(file.string(), 1000);
  ASSERT_TRUE(c);
  // The tables made before the failing step must be gone again, leaving x and its index.
  EXPECT_EQ(schema_sql(*c), before);
}

TEST(Schema, OlderFileMigratesAndKeepsEveryRow) {
  TempDir dir;
  run_sql(dir.path() / "pelko-desktop.db", read_file(PELKO_FIXTURES "/db/older.sql"));
  auto db = prepare_database(dir.path());
  ASSERT_TRUE(db) << db.error();
  // The same check as for a fresh file, so the column order has to match too.
  expect_current_schema(**db);

  auto threads = list_threads(**db);
  ASSERT_TRUE(threads);
  ASSERT_EQ(threads->size(), 2u);
  EXPECT_EQ((*threads)[0].id, "t2");
  EXPECT_EQ((*threads)[0].origin, Json::parse(R"({"kind":"job"})"));
  for (const auto& t : *threads) {
    // persona_id may be NULL and has no default, while effort is NOT NULL with a default of ''. A
    // row that never set them reads as no value and as empty text.
    EXPECT_FALSE(t.persona_id);
    EXPECT_EQ(t.effort, "");
  }
  EXPECT_EQ((*threads)[1].session_id, "sess-1");
  EXPECT_DOUBLE_EQ((*threads)[1].cost_usd, 0.25);

  auto project = load_project(**db, "p1");
  ASSERT_TRUE(project);
  EXPECT_FALSE(project->namespace_);
  EXPECT_EQ(list_thread_items(**db, "t1")->size(), 2u);
  EXPECT_EQ(*get_setting(**db, "notify.muted"), std::optional<std::string>("[\"p1\"]"));

  auto personas = list_personas(**db);
  ASSERT_EQ(personas->size(), 1u);
  EXPECT_EQ((*personas)[0].description, "");
  EXPECT_EQ((*personas)[0].effort, "");
  auto subs = list_subagents(**db, "a1");
  ASSERT_TRUE(subs) << subs.error();
  ASSERT_EQ(subs->size(), 1u);
  // These are the column defaults: 'agent', 0 and 0, with the '[]' of skills read as an empty
  // list. The description comes from the old row itself.
  const Subagent& s = (*subs)[0];
  EXPECT_EQ(s.played_by, "agent");
  EXPECT_EQ(s.cap_cents, 0);
  EXPECT_EQ(s.max_parallel, 0);
  EXPECT_TRUE(s.skills.empty());
  EXPECT_EQ(s.description, "Helps");

  // Taken last, because the store functions above lock the database for themselves.
  auto c = (*db)->lock();
  auto sched = (*c)->prepare("SELECT input, next_at FROM schedules WHERE id = 's1'");
  ASSERT_TRUE(*sched->step());
  EXPECT_EQ(*sched->text(0), "{\"text\":\"daily\"}");
  auto arch = (*c)->prepare("SELECT at FROM archived WHERE thread_id = 't2'");
  ASSERT_TRUE(*arch->step());
  EXPECT_EQ(*arch->integer(0), 600);
}

TEST(Schema, CascadesFollowForeignKeys) {
  TempDir dir;
  run_sql(dir.path() / "pelko-desktop.db", read_file(PELKO_FIXTURES "/db/older.sql"));
  auto db = prepare_database(dir.path());
  ASSERT_TRUE(db);
  {
    // The deletes rely on foreign_keys being on for this connection. Removing the project takes
    // its threads, and these take their items and archive marks. The scope gives the lock back
    // before the store functions run.
    auto c = (*db)->lock();
    ASSERT_TRUE((*c)->exec("DELETE FROM personas WHERE id = 'a1'"));
    ASSERT_TRUE((*c)->exec("DELETE FROM projects WHERE id = 'p1'"));
  }
  EXPECT_TRUE(list_threads(**db)->empty());
  EXPECT_TRUE(list_subagents(**db, "a1")->empty());
  auto c = (*db)->lock();
  for (const char* table : {"items", "archived", "schedules"}) {
    auto s = (*c)->prepare(fmt::format("SELECT count(*) FROM {}", table));
    ASSERT_TRUE(*s->step());
    EXPECT_EQ(*s->integer(0), 0) << table;
  }
}

// The state an unclean exit leaves: two running threads, a done one and an idle one.
constexpr const char* kInterrupted = R"sql(
INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'P', '/p', 1);
INSERT INTO threads (id, project_id, title, provider, access, cwd, status, unread, created_at, updated_at)
  VALUES ('run1', 'p', 'a', 'claude', 'edit', '/p', 'running', 0, 1, 111),
         ('run2', 'p', 'b', 'codex', 'edit', '/p', 'running', 1, 1, 222),
         ('done', 'p', 'c', 'claude', 'edit', '/p', 'done', 0, 1, 333),
         ('idle', 'p', 'd', 'claude', 'edit', '/p', 'idle', 0, 1, 444);
INSERT INTO items (thread_id, kind, data, created_at) VALUES
  ('run1', 'tool', '{"name":"Bash","status":"running"}', 10),
  ('run1', 'tool', '{"name":"Read","status":"done"}', 11),
  ('run2', 'tool', '{"name":"Edit","status":"running"}', 12),
  ('done', 'tool', '{"name":"Bash","status":"running"}', 13),
  ('idle', 'approval', '{"request_id":"r1","status":"pending"}', 14),
  ('run1', 'approval', '{"request_id":"r2","status":"allowed"}', 15);
)sql";

TEST(CrashRecovery, SettlesInterruptedRuns) {
  TempDir dir;
  {
    // This start creates the schema on an empty file. The rows go in after it, so the second start
    // is the first to find them running.
    auto db = prepare_database(dir.path());
    ASSERT_TRUE(db);
    auto c = (*db)->lock();
    ASSERT_TRUE((*c)->exec(kInterrupted));
  }
  std::int64_t before = now_millis();
  auto db = prepare_database(dir.path());
  ASSERT_TRUE(db) << db.error();

  auto status = [&](const char* id) { return load_thread(**db, id)->status; };
  EXPECT_EQ(status("run1"), "stopped");
  EXPECT_EQ(status("run2"), "stopped");
  EXPECT_EQ(status("done"), "done");
  EXPECT_EQ(status("idle"), "idle");

  // updated_at and unread are left alone, so the list order does not change.
  auto threads = list_threads(**db);
  ASSERT_EQ(threads->size(), 4u);
  // Ordered by updated_at, newest first: 444, 333, 222, 111. Had settling stamped the two running
  // threads, they would have moved to the front.
  EXPECT_EQ((*threads)[0].id, "idle");
  EXPECT_EQ((*threads)[3].id, "run1");
  EXPECT_EQ(load_thread(**db, "run2")->updated_at, 222);
  EXPECT_TRUE(load_thread(**db, "run2")->unread);

  auto run1 = *list_thread_items(**db, "run1");
  // Three items of its own and one notice. Only the running tool changes; the finished tool and
  // the answered approval keep their status.
  ASSERT_EQ(run1.size(), 4u);
  EXPECT_EQ(run1[0].data["status"], "stopped");
  EXPECT_EQ(run1[1].data["status"], "done");
  EXPECT_EQ(run1[2].data["status"], "allowed");
  EXPECT_EQ(run1[3].kind, "notice");
  EXPECT_EQ(
      dump(run1[3].data),
      R"({"level":"warn","text":"Pelko Desktop was closed while the agent was working on this. Send a message to continue."})");
  EXPECT_GE(run1[3].created_at, before);
  // The six inserted items hold ids 1 to 6, so the notice is a new row after them.
  EXPECT_GT(run1[3].id, 6);

  auto run2 = *list_thread_items(**db, "run2");
  ASSERT_EQ(run2.size(), 2u);
  EXPECT_EQ(run2[0].data["status"], "stopped");
  EXPECT_EQ(run2[1].kind, "notice");
  // Both notices carry one time, taken once for the whole recovery.
  EXPECT_EQ(run2[1].created_at, run1[3].created_at);

  auto done = *list_thread_items(**db, "done");
  ASSERT_EQ(done.size(), 1u);
  // A running tool is settled only where its thread was running too. This thread was done, so its
  // item stays.
  EXPECT_EQ(done[0].data["status"], "running");

  auto idle = *list_thread_items(**db, "idle");
  ASSERT_EQ(idle.size(), 1u);
  // A pending approval is closed whatever its thread's status, here in an idle one.
  EXPECT_EQ(idle[0].data["status"], "unanswered");

  // A start after that finds nothing running and adds no notice.
  db = prepare_database(dir.path());
  // The new store was prepared before db was assigned, so the earlier one was still open during
  // this start.
  ASSERT_TRUE(db);
  EXPECT_EQ(list_thread_items(**db, "run1")->size(), 4u);
}

}  // namespace
}  // namespace pelko::db::testing
