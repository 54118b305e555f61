/*
 * Wraps SQLite handles in owning objects and turns its return codes into Result values. A
 * Connection prepares Statements, either owned outright or lent from its cache of prepared texts.
 * Callers bind parameters, step, and read columns between steps; a failed bind is remembered and
 * surfaces at the next step, which lets binds be chained without checks. When a Statement goes,
 * its handle is finalized or handed back to the cache through the shared lent flag. Lent
 * statements must be gone before their connection is closed.
 */
#include "db/sqlite.h"

#include <utility>

#include <fmt/format.h>

#include "db/item_grams.h"

namespace pelko::db {

Result<Connection> Connection::open(const std::string& path, int busy_timeout_ms) {
  Connection c;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &c.db_, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails. It holds the message, and the
  // destructor of c closes it on return; db_ is null only when no handle could be allocated.
  if (rc != SQLITE_OK) {
    std::string msg = c.db_ ? sqlite3_errmsg(c.db_) : sqlite3_errstr(rc);
    return std::unexpected(msg);
  }
  // With extended codes off, failures arrive as primary codes, for example SQLITE_CONSTRAINT (19)
  // rather than SQLITE_CONSTRAINT_UNIQUE (2067).
  sqlite3_extended_result_codes(c.db_, 0);
  // A locked database is retried for up to this many milliseconds before a call fails with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(c.db_, busy_timeout_ms);
  // The items' search index needs its tokenizer on every connection that writes items.
  if (register_item_grams(c.db_) != SQLITE_OK) return std::unexpected(c.error_message());
  return c;
}

// The source is left with a null handle and no cache, so its destructor does nothing.
Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // Cached statements belong to the old handle, so they are finalized before it is closed and
    // replaced.
    finalize_cache();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

Connection::~Connection() {
  finalize_cache();
  if (db_) sqlite3_close_v2(db_);
}

// Finalizes lent entries too and frees the flags they point to, so a Statement from prepare_cached
// must not outlive this call. One from prepare may: sqlite3_close_v2 defers the real close until
// it is finalized.
void Connection::finalize_cache() {
  if (!cache_) return;
  for (auto& [sql, cached] : *cache_) sqlite3_finalize(cached.stmt);
  cache_.reset();
}

// Describes the latest failed call on this connection, so read it before making another call.
std::string Connection::error_message() const {
  return sqlite3_errmsg(db_);
}

// Stops at the first failing statement; earlier ones in the batch stay in effect unless a
// transaction around them is rolled back.
Result<void> Connection::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The text is copied first because SQLite allocated err and it is freed on the next line.
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return std::unexpected(msg);
  }
  return {};
}

// The length is passed because a string_view need not end in a null character. SQLite compiles the
// first statement in the text and ignores what follows it.
Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_message());
  }
  return Statement(db_, stmt);
}

// The first call with a text prepares and lends it, and a call after its release lends the same
// handle again. Nothing evicts entries, so texts should come from a small fixed set: each distinct
// one stays prepared as long as the cache does.
Result<Statement> Connection::prepare_cached(std::string_view sql) {
  if (!cache_) cache_ = std::make_unique<Cache>();
  auto it = cache_->find(sql);
  if (it != cache_->end()) {
    if (it->second.lent) return prepare(sql);
    it->second.lent = true;
    return Statement(db_, it->second.stmt, &it->second.lent);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_message());
  }
  // An unordered_map keeps its elements in place when it grows, so the pointer to cached.lent
  // stays valid as other texts are added.
  auto& cached = (*cache_)[std::string(sql)];
  cached = Cached{stmt, true};
  return Statement(db_, stmt, &cached.lent);
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}
std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

Statement::Statement(Statement&& o) noexcept
    : db_(o.db_),
      stmt_(std::exchange(o.stmt_, nullptr)),
      lent_(std::exchange(o.lent_, nullptr)),
      bind_error_(o.bind_error_) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The statement held so far is released before its handle is overwritten, or it would leak or
    // stay marked as lent.
    release();
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
    lent_ = std::exchange(o.lent_, nullptr);
    bind_error_ = o.bind_error_;
  }
  return *this;
}

Statement::~Statement() {
  release();
}

// A lent statement goes back to its cache reset, with no values bound; any other is finalized.
void Statement::release() {
  // Null after a move or an earlier release, which makes a second call harmless.
  if (!stmt_) return;
  if (lent_) {
    // The reset ends a run left midway, along with its read lock. Its return code only repeats a
    // failure that step() has already reported. Clearing the bindings then drops pointers left by
    // bind_unowned, whose text may not live as long as the cache.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *lent_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  lent_ = nullptr;
}

namespace {
// The first failure wins: after a bind to a missing parameter gives SQLITE_RANGE (25), later
// successful binds leave 25 in place.
int keep_first(int current, int rc) {
  return current != SQLITE_OK ? current : rc;
}
}  // namespace

Statement& Statement::bind(int index, std::string_view value) {
  // A null pointer would bind SQL NULL; an empty text stays a text.
  const char* data = value.data() ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // right after.
  int rc = sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  bind_error_ = keep_first(bind_error_, rc);
  return *this;
}

Statement& Statement::bind_unowned(int index, std::string_view value) {
  const char* data = value.data() ? value.data() : "";
  int rc = sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8);
  bind_error_ = keep_first(bind_error_, rc);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  bind_error_ = keep_first(bind_error_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  bind_error_ = keep_first(bind_error_, sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  bind_error_ = keep_first(bind_error_, sqlite3_bind_null(stmt_, index));
  return *this;
}

// An empty optional binds NULL, while an optional holding "" binds an empty text;
// update_thread_model relies on the difference.
Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  if (value) return bind(index, std::string_view(*value));
  return bind(index, nullptr);
}

Result<bool> Statement::step() {
  // A statement with a failed bind never runs, so no row is written with a parameter silently left
  // NULL.
  if (bind_error_ != SQLITE_OK) return std::unexpected(std::string(sqlite3_errstr(bind_error_)));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(std::string(sqlite3_errmsg(db_)));
}

// Rows, should there be any, are stepped over and dropped.
Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

int Statement::column_type(int col) const {
  return sqlite3_column_type(stmt_, col);
}

std::string_view Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  // SQLite gives null for a column out of range or when memory runs out.
  return n ? n : "";
}

// The names are indexed by SQLite's type codes, 1 to 5. A NULL (5) in column 1, title, read as
// text gives "Invalid column type Null at index: 1, name: title (expected Text)".
std::string Statement::type_error(int col, const char* wanted) const {
  static constexpr const char* kTypes[] = {"?", "Integer", "Real", "Text", "Blob", "Null"};
  int t = column_type(col);
  return fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                     kTypes[t >= 1 && t <= 5 ? t : 0], col, column_name(col), wanted);
}

Result<std::string> Statement::text(int col) const {
  // The type is checked first because sqlite3_column_text would quietly convert a number to text.
  if (column_type(col) != SQLITE_TEXT) return std::unexpected(type_error(col, "Text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The byte count is taken after the text call, so it measures the UTF-8 form; using it keeps
  // null characters inside the text.
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

// The column's value is looked up once and read through the value calls: a connection opened
// without SQLite's mutex makes no difference between the value and the column calls.
Result<std::string_view> Statement::text_view(int col) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, col);
  if (sqlite3_value_type(value) != SQLITE_TEXT) return std::unexpected(type_error(col, "Text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (!p) return std::string_view();
  return std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// Only NULL becomes an empty optional; a number or blob is still a type error.
Result<std::optional<std::string>> Statement::optional_text(int col) const {
  if (column_type(col) == SQLITE_NULL) return std::optional<std::string>();
  auto t = text(col);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

// Reads are strict: a stored 1.0 is a Real and is refused, not truncated.
Result<std::int64_t> Statement::integer(int col) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, col);
  if (sqlite3_value_type(value) != SQLITE_INTEGER)
    return std::unexpected(type_error(col, "Integer"));
  return static_cast<std::int64_t>(sqlite3_value_int64(value));
}

Result<double> Statement::real(int col) const {
  int t = column_type(col);
  // Integers are accepted because SQLite may give one where a real is expected: in
  // spend_by_project_since, a sum over items without a cost is the integer 0.
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(type_error(col, "Real"));
  return sqlite3_column_double(stmt_, col);
}

}  // namespace pelko::db
