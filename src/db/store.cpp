/*
 * Holds the application's queries over settings, threads, items, projects, personas and subagents.
 * Most functions take a Database and pass SQL, a binder and a row reader to the query helpers.
 * Those taking a Transaction work on its connection, so that callers can group several writes;
 * their Database overloads wrap the same work in a transaction of its own. A Transaction holds the
 * database lock from BEGIN until it commits or is destroyed, and rolls back unless committed.
 */
#include "db/store.h"

#include <fmt/format.h>

#include "db/query.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace pelko::db {

namespace {

// The column of each ThreadColumn, in the enum's order.
constexpr const char* kThreadColumnNames[] = {"title", "status", "session_id", "origin"};

// A column name cannot be a bound parameter, so it is formatted into the SQL; going through the
// enum limits it to this fixed list. A new enumerator needs its entry here at the same position.
const char* column_name(ThreadColumn c) {
  return kThreadColumnNames[static_cast<std::size_t>(c)];
}

// Runs `body(transaction)` in a transaction of its own, committed when the body succeeds and
// rolled back when it fails.
template <typename F>
auto in_transaction(Database& db, F body) -> decltype(body(std::declval<Transaction&>())) {
  // Failures leave by three ways: no transaction could begin, the body failed and the destructor
  // of tx rolls back, or the commit failed and its error replaces the body's successful result.
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  auto result = body(*tx);
  if (!result) return result;
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return result;
}

}  // namespace

// A missing key is a success holding an empty optional; an error means that the query itself
// failed.
Result<std::optional<std::string>> get_setting(Database& db, std::string_view key) {
  return query_optional(db, "SELECT value FROM settings WHERE key = ?1", bind_key(key),
                        next_string_row);
}

// Inserts or overwrites in one statement, so callers need not look first whether the key exists.
Result<void> set_setting(Database& db, std::string_view key, std::string_view value) {
  return drop_count(execute(db,
                            "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) "
                            "DO UPDATE SET value = excluded.value",
                            [&](Statement& s) { s.bind(1, key).bind(2, value); }));
}

// The key is fixed to kLaunchedWorkActive. The result is the number of rows removed, 0 when it was
// not set.
Result<std::int64_t> delete_setting(Database& db) {
  return execute(db, "DELETE FROM settings WHERE key = ?1",
                 [](Statement& s) { s.bind(1, kLaunchedWorkActive); });
}

// Anything that prevents a clear answer counts as not muted: a failed query, a missing setting, or
// a value that is not a JSON array.
bool project_muted(Database& db, std::string_view project_id) {
  auto value = get_setting(db, kNotifyMuted);
  if (!value || !*value) return false;
  auto muted = parse_json(**value);
  if (!muted || !muted->is_array()) return false;
  bool found = false;
  // The loop goes on after a match because one element that is not a string voids the whole list:
  // ["p1", 5] gives false even for p1.
  for (const auto& v : *muted) {
    if (!v.is_string()) return false;
    if (v.get_ref<const std::string&>() == project_id) found = true;
  }
  return found;
}

// project_id selects the setting, one per project, while project goes into the stored value beside
// workspace. Saving again replaces the earlier link.
Result<void> save_project_workspace_link(Database& db, std::string_view project_id,
                                         std::string_view workspace, std::string_view project) {
  OJson link;
  link["workspace"] = workspace;
  link["project"] = project;
  return set_setting(db, fmt::format("workspace.project.{}", project_id), dump(link));
}

// The match is exact, so "Read" and the empty text are refused.
Result<void> parse_access_level(std::string_view access) {
  if (access == "read" || access == "edit" || access == "full") return {};
  return std::unexpected(std::string(kUnknownAccess));
}

namespace {

// Runs a statement of no rows that is kept prepared, such as BEGIN and COMMIT: a writer that
// commits often spares their parse each time.
Result<void> run_cached(Connection& c, std::string_view sql) {
  auto stmt = c.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->run();
}

}  // namespace

// The lock is taken before BEGIN and moves into the Transaction, so it covers everything up to the
// commit or rollback. If BEGIN fails, the lock is dropped on return and there is nothing to roll
// back. A plain BEGIN takes no write lock in SQLite until the first write.
Result<Transaction> Transaction::begin(Database& db) {
  auto locked = db.lock();
  if (!locked) return std::unexpected(locked.error());
  if (auto begun = run_cached(**locked, "BEGIN"); !begun) return std::unexpected(begun.error());
  return Transaction(std::move(*locked));
}

Transaction::~Transaction() {
  // commit() clears guard_, so a rollback happens here only when it was not called. A destructor
  // cannot report a failure, so the result is dropped.
  if (guard_) (void)(**guard_).exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  // A second commit does nothing and succeeds.
  if (!guard_) return {};
  auto committed = run_cached(**guard_, "COMMIT");
  // A COMMIT that fails, for example because the database is busy, can leave the transaction open.
  // It is rolled back before the lock is released, or the next BEGIN on this connection would
  // fail.
  if (!committed) (void)(**guard_).exec("ROLLBACK");
  guard_.reset();
  return committed;
}

Result<Thread> load_thread(Database& db, std::string_view id) {
  auto t = load_record<Thread>(db, id);
  // Every failure of the load is reported as kThreadGone, so callers cannot tell a missing row
  // from one that could not be read.
  if (!t) return std::unexpected(std::string(kThreadGone));
  return t;
}

// The SQL and the binds are both made from the record's type, so the member order is not repeated
// here.
Result<void> insert_thread(Database& db, const Thread& thread) {
  return drop_count(execute(db, insert_sql<Thread>(), [&](Statement& s) { bind_all(s, thread); }));
}

// Most recently updated first: a write that sets updated_at moves its thread to the top of this
// list.
Result<std::vector<Thread>> list_threads(Database& db) {
  return query_list(db,
                    fmt::format("SELECT {} FROM threads ORDER BY updated_at DESC", THREAD_COLUMNS),
                    no_params, read_thread_row);
}

// Also sets updated_at, which moves the thread up in list_threads. The row count is dropped, so an
// unknown id succeeds without changing anything.
Result<void> update_thread_column(Transaction& tx, std::string_view id, ThreadColumn column,
                                  std::string_view value) {
  std::int64_t now = now_millis();
  return drop_count(execute_on(
      tx.connection(),
      fmt::format("UPDATE threads SET {} = ?1, updated_at = ?2 WHERE id = ?3", column_name(column)),
      [&](Statement& s) { s.bind(1, value).bind(2, now).bind(3, id); }));
}

Result<void> update_thread_column(Database& db, std::string_view id, ThreadColumn column,
                                  std::string_view value) {
  return in_transaction(
      db, [&](Transaction& tx) { return update_thread_column(tx, id, column, value); });
}

Result<void> set_thread_origin(Database& db, std::string_view id, const Json& origin) {
  return update_thread_column(db, id, ThreadColumn::origin, dump(origin));
}

// Leaves updated_at alone, so marking a thread read or unread does not reorder list_threads.
Result<void> set_thread_unread(Transaction& tx, std::string_view id, bool unread) {
  return drop_count(execute_on(tx.connection(), "UPDATE threads SET unread = ?1 WHERE id = ?2",
                               [&](Statement& s) { s.bind(1, unread).bind(2, id); }));
}

Result<void> set_thread_unread(Database& db, std::string_view id, bool unread) {
  return in_transaction(db, [&](Transaction& tx) { return set_thread_unread(tx, id, unread); });
}

// The amounts are increments added inside SQL, so no earlier read is needed: a cost of 1.5 with
// cost_usd 0.25 becomes 1.75. updated_at is not changed.
Result<void> add_thread_usage(Transaction& tx, std::string_view id, double cost_usd,
                              std::int64_t tokens_in, std::int64_t tokens_out) {
  return drop_count(execute_on(
      tx.connection(),
      "UPDATE threads SET cost_usd = cost_usd + ?1, tokens_in = tokens_in + ?2, tokens_out = "
      "tokens_out + ?3 WHERE id = ?4",
      [&](Statement& s) {
        s.bind(1, cost_usd).bind(2, tokens_in).bind(3, tokens_out).bind(4, id);
      }));
}

Result<void> update_thread_model(Database& db, std::string_view id, std::string_view model,
                                 std::string_view access,
                                 const std::optional<std::string>& effort) {
  std::int64_t now = now_millis();
  return drop_count(execute(
      db,
      "UPDATE threads SET model=?2, access=?3, effort=COALESCE(?4,effort), updated_at=?5 WHERE "
      "id=?1",
      [&](Statement& s) {
        // An empty effort binds NULL, and COALESCE then keeps the stored one; an effort holding ""
        // overwrites it. The numbered parameters let the id be bound first though it stands last
        // in the SQL.
        s.bind(1, id).bind(2, model).bind(3, access).bind(4, effort).bind(5, now);
      }));
}

// Returns the number of rows deleted, so 0 means that no thread had this id.
Result<std::int64_t> delete_thread_row(Database& db, std::string_view id) {
  return execute(db, "DELETE FROM threads WHERE id = ?1", bind_key(id));
}

// data_json is stored as given, without being parsed here. The statement comes from the cache,
// which spares its parse when many items are written.
Result<InsertedItem> insert_item_json(Transaction& tx, std::string_view thread_id,
                                      std::string_view kind, std::string_view data_json) {
  std::int64_t now = now_millis();
  Connection& c = tx.connection();
  auto stmt = c.prepare_cached(
      "INSERT INTO items (thread_id, kind, data, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, thread_id).bind(2, kind).bind(3, data_json).bind(4, now);
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  // The row id is read before anything else can insert on this connection, which the transaction
  // still holds. now is the very value stored, so the row need not be read back.
  return InsertedItem{c.last_insert_rowid(), now};
}

// The returned item is put together from the arguments and the new id, not read from the table.
Result<ThreadItem> insert_item(Transaction& tx, std::string_view thread_id, std::string_view kind,
                               const Json& data) {
  auto inserted = insert_item_json(tx, thread_id, kind, dump(data));
  if (!inserted) return std::unexpected(inserted.error());
  return ThreadItem{inserted->id, std::string(thread_id), std::string(kind), data,
                    inserted->created_at};
}

Result<ThreadItem> insert_item(Database& db, std::string_view thread_id, std::string_view kind,
                               const Json& data) {
  return in_transaction(db,
                        [&](Transaction& tx) { return insert_item(tx, thread_id, kind, data); });
}

Result<void> update_item_json(Transaction& tx, std::int64_t item_id, std::string_view data_json) {
  auto changed = execute_on(tx.connection(), "UPDATE items SET data = ?1 WHERE id = ?2",
                            [&](Statement& s) { s.bind(1, data_json).bind(2, item_id); });
  if (!changed) return std::unexpected(changed.error());
  // Unlike the thread updates, an unknown id is an error here; inside in_transaction it also
  // causes a rollback.
  if (*changed == 0) return std::unexpected(std::string(kNoRows));
  return {};
}

Result<void> update_item_data(Transaction& tx, std::int64_t item_id, const Json& data) {
  return update_item_json(tx, item_id, dump(data));
}

// The row is read back after the write, as it is stored.
Result<ThreadItem> update_item_data(Database& db, std::int64_t item_id, const Json& data) {
  // Write and read share one transaction, so no other writer can change the row between them, and
  // a failed read undoes the write.
  return in_transaction(db, [&](Transaction& tx) -> Result<ThreadItem> {
    if (auto r = update_item_data(tx, item_id, data); !r) return std::unexpected(r.error());
    return required(query_optional_on(
        tx.connection(), fmt::format("SELECT {} FROM items WHERE id = ?1", ITEM_COLUMNS),
        [&](Statement& s) { s.bind(1, item_id); }, read_item_row));
  });
}

// Ordering by id rather than created_at gives items stamped in the same millisecond a fixed order.
Result<std::vector<ThreadItem>> list_thread_items(Database& db, std::string_view thread_id) {
  return query_list(
      db, fmt::format("SELECT {} FROM items WHERE thread_id = ?1 ORDER BY id", ITEM_COLUMNS),
      bind_key(thread_id), read_item_row);
}

// The highest id counts as the latest; a thread without browser items gives an empty optional, not
// an error.
Result<std::optional<ThreadItem>> latest_browser_item(Database& db, std::string_view thread_id) {
  return query_optional(
      db,
      fmt::format("SELECT {} FROM items WHERE kind = 'browser' AND thread_id = ?1 ORDER BY id "
                  "DESC LIMIT 1",
                  ITEM_COLUMNS),
      bind_key(thread_id), read_item_row);
}

// request_id must be stored as a JSON string: SQLite does not treat the number 7 as equal to the
// text "7". Finding no item is an error.
Result<ThreadItem> find_approval_item(Database& db, std::string_view request_id) {
  return required(query_optional(
      db,
      fmt::format("SELECT {} FROM items WHERE kind = 'approval' AND json_extract(data, "
                  "'$.request_id') = ?1",
                  ITEM_COLUMNS),
      bind_key(request_id), read_item_row));
}

// The path's row is inserted when missing and then read, under one lock, so that two callers
// adding one new folder at once both get the same project.
Result<Project> add_project(Database& db, std::string_view name, std::string_view path) {
  // Both values are used only if the path is new. If the path is already stored under the name
  // "A", adding it as "B" changes nothing and returns the existing project with its own id and the
  // name "A".
  std::string id = new_uuid_v4();
  std::int64_t now = now_millis();
  return with_connection(db, [&](Connection& c) -> Result<Project> {
    // ON CONFLICT(path) needs a unique index on path; without one SQLite refuses to prepare the
    // statement.
    auto insert = c.prepare(
        "INSERT INTO projects (id, name, path, created_at) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(path) DO NOTHING");
    if (!insert) return std::unexpected(insert.error());
    insert->bind(1, id).bind(2, name).bind(3, path).bind(4, now);
    if (auto r = insert->run(); !r) return std::unexpected(r.error());
    // The search is by path, not by the new id, since the row may have been there before.
    auto found = query_optional_on(
        c, fmt::format("SELECT {} FROM projects WHERE path = ?1", PROJECT_COLUMNS), bind_key(path),
        read_project_row);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string(kProjectGone));
    return std::move(**found);
  });
}

Result<Project> load_project(Database& db, std::string_view id) {
  auto p = load_record<Project>(db, id);
  // As in load_thread, any failure is reported as the project being gone.
  if (!p) return std::unexpected(std::string(kProjectGone));
  return p;
}

// NOCASE puts "alpha" before "Beta", but it folds only ASCII letters.
Result<std::vector<Project>> list_projects(Database& db) {
  return query_list(
      db, fmt::format("SELECT {} FROM projects ORDER BY name COLLATE NOCASE", PROJECT_COLUMNS),
      no_params, read_project_row);
}

// The archived state is a row in a table of its own, so the thread's row and its updated_at stay
// as they are. Archiving stores the current time; restoring a thread that is not archived succeeds
// and does nothing.
Result<void> set_thread_archived(Database& db, bool archived, std::string_view thread_id) {
  if (archived) {
    std::int64_t now = now_millis();
    return drop_count(execute(db, "INSERT OR REPLACE INTO archived (thread_id, at) VALUES (?1, ?2)",
                              [&](Statement& s) { s.bind(1, thread_id).bind(2, now); }));
  }
  return drop_count(execute(db, "DELETE FROM archived WHERE thread_id = ?1", bind_key(thread_id)));
}

// Adds up the costs of result items created at or after since, in milliseconds. An item without
// cost_usd counts as 0, so 0.5, none and 0.25 give 0.75. A project without such items is absent
// from the list rather than listed with 0, and the join leaves out items whose thread no longer
// exists.
Result<std::vector<std::pair<std::string, double>>> spend_by_project_since(Database& db,
                                                                           std::int64_t since) {
  return query_list(
      db,
      "SELECT t.project_id, SUM(COALESCE(json_extract(i.data, '$.cost_usd'), 0)) "
      "FROM items i JOIN threads t ON t.id = i.thread_id WHERE i.kind = 'result' AND "
      "i.created_at >= ?1 GROUP BY t.project_id",
      [&](Statement& s) { s.bind(1, since); }, next_project_spend_row);
}

// is_default is stored as 0 or 1, so descending order puts the default persona first; the names
// then sort without regard to ASCII case.
Result<std::vector<Persona>> list_personas(Database& db) {
  return query_list(
      db,
      fmt::format("SELECT {} FROM personas ORDER BY is_default DESC, name COLLATE NOCASE",
                  PERSONA_COLUMNS),
      no_params, read_persona_row);
}

// Oldest first; a persona without subagents gives an empty list.
Result<std::vector<Subagent>> list_subagents(Database& db, std::string_view persona_id) {
  return query_list(
      db,
      fmt::format("SELECT {} FROM subagents WHERE persona_id = ?1 ORDER BY created_at",
                  SUBAGENT_COLUMNS),
      bind_key(persona_id), read_subagent_row);
}

}  // namespace pelko::db
