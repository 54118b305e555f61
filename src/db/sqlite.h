#pragma once
// A thin owner of an SQLite connection and its statements. Failures are SQLite's own message.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pelko::db {

inline constexpr const char* kNoRows = "Query returned no rows";

template <typename T>
using Result = std::expected<T, std::string>;

class Statement;

class Connection {
 public:
  // Opens read-write, creating the file when missing, without SQLite's own mutex.
  static Result<Connection> open(const std::string& path, int busy_timeout_ms);

  Connection() = default;
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements without parameters.
  Result<void> exec(const std::string& sql);
  Result<Statement> prepare(std::string_view sql);
  // Like prepare, but the statement is kept prepared for the next call with the same text: the
  // Statement given lends it and resets it when it goes. While one is lent, a call with the same
  // text prepares a statement of its own.
  Result<Statement> prepare_cached(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  std::string error_message() const;
  sqlite3* raw() const { return db_; }

 private:
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Cache = std::unordered_map<std::string, Cached, TextHash, std::equal_to<>>;
  void finalize_cache();

  sqlite3* db_ = nullptr;
  // Held apart so that its entries stay where lent statements point through a move.
  std::unique_ptr<Cache> cache_;
};

// One prepared statement. Parameters are numbered from 1; columns from 0.
class Statement {
 public:
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  // Binds the text without a copy: it must stay unchanged until the statement is stepped to its
  // end and goes (or is bound again).
  Statement& bind_unowned(int index, std::string_view value);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) {
    return bind(index, static_cast<std::int64_t>(value ? 1 : 0));
  }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, const std::optional<std::string>& value);

  // Steps once: true with a row, false when done.
  Result<bool> step();
  // Steps to the end, for statements that return no rows.
  Result<void> run();

  int column_type(int col) const;
  std::string_view column_name(int col) const;
  // Typed column reads; the failure names the column and what it held.
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> optional_text(int col) const;
  // The text without a copy; it stays valid until the statement steps again or goes.
  Result<std::string_view> text_view(int col) const;
  Result<std::int64_t> integer(int col) const;
  Result<double> real(int col) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* lent = nullptr)
      : db_(db), stmt_(stmt), lent_(lent) {}
  std::string type_error(int col, const char* wanted) const;
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool* lent_ = nullptr;  // the cache's mark when the statement is lent from it
  int bind_error_ = SQLITE_OK;
};

}  // namespace pelko::db
