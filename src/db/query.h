#pragma once
// The shapes of one store call: take the Database lock, prepare, bind, run or read the rows. Each
// holds the lock for the whole of its call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "db/records.h"
#include "db/sqlite.h"

namespace pelko::db {

// Binds `value` as parameter 1: the shape of a statement keyed by one id.
inline auto bind_key(std::string_view value) {
  return [value](Statement& s) { s.bind(1, value); };
}

// Runs `body(connection)` under the Database lock.
template <typename F>
auto with_connection(Database& db, F body) -> decltype(body(std::declval<Connection&>())) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  return body(**conn);
}

// Prepares `sql` on a connection already locked, lets `bind` fill its parameters and reads every
// row with `read`.
template <typename Bind, typename Reader>
auto query_list_on(Connection& c, std::string_view sql, Bind bind, Reader read)
    -> Result<std::vector<typename std::invoke_result_t<Reader, const Statement&>::value_type>> {
  auto stmt = c.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  bind(*stmt);
  return collect_rows(*stmt, read);
}

template <typename Bind, typename Reader>
auto query_list(Database& db, std::string_view sql, Bind bind, Reader read) {
  return with_connection(db, [&](Connection& c) { return query_list_on(c, sql, bind, read); });
}

// Like query_list_on, for a statement expected to give at most one row.
template <typename Bind, typename Reader>
auto query_optional_on(Connection& c, std::string_view sql, Bind bind, Reader read)
    -> Result<std::optional<typename std::invoke_result_t<Reader, const Statement&>::value_type>> {
  using T = typename std::invoke_result_t<Reader, const Statement&>::value_type;
  auto stmt = c.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  bind(*stmt);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<T>();
  auto rec = read(*stmt);
  if (!rec) return std::unexpected(rec.error());
  return std::optional<T>(std::move(*rec));
}

template <typename Bind, typename Reader>
auto query_optional(Database& db, std::string_view sql, Bind bind, Reader read) {
  return with_connection(db, [&](Connection& c) { return query_optional_on(c, sql, bind, read); });
}

// Prepares and runs one statement that returns no rows, kept prepared for the next call with the
// same text; the number of rows it changed.
template <typename Bind>
Result<std::int64_t> execute_on(Connection& c, std::string_view sql, Bind bind) {
  auto stmt = c.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  bind(*stmt);
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  return c.changes();
}

template <typename Bind>
Result<std::int64_t> execute(Database& db, std::string_view sql, Bind bind) {
  return with_connection(db, [&](Connection& c) { return execute_on(c, sql, bind); });
}

// The one row, or kNoRows when there is none.
template <typename T>
Result<T> required(Result<std::optional<T>> r) {
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(std::string(kNoRows));
  return std::move(**r);
}

// The record whose key (its table's first column) is `key`, or kNoRows.
template <typename Record>
Result<Record> load_record(Database& db, std::string_view key) {
  static const std::string sql =
      fmt::format("SELECT {} FROM {} WHERE {} = ?1", select_list<Record>(),
                  RecordTable<Record>::table, RecordTable<Record>::fields[0].name);
  return required(query_optional(db, sql, bind_key(key), read_row<Record>));
}

inline Result<void> drop_count(Result<std::int64_t> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

inline constexpr auto no_params = [](Statement&) {};

}  // namespace pelko::db
