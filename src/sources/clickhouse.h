#pragma once
// One read-only query against ClickHouse's HTTP interface, answered as a source table. The
// server is asked for JSONCompact with readonly=1 and a row cap that stops quietly.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "sources/source_table.h"

namespace pelko::sources {

inline constexpr std::chrono::seconds kClickHouseTimeout{60};
// An answer past this many bytes ends the query (a server that streams without end).
inline constexpr std::size_t kClickHouseMaxAnswerBytes = std::size_t{64} << 20;

// clang-format off
inline constexpr const char* kClickHouseReadsOnly = "Only a query that reads (SELECT, WITH, SHOW, DESCRIBE) runs here.";
inline constexpr const char* kClickHouseOneQuery = "One query at a time.";
inline constexpr const char* kClickHouseAddress = "Give the ClickHouse HTTP address, e.g. https://host:8443.";
inline constexpr const char* kClickHouseAddressExtras = "Give the ClickHouse HTTP address without a query (?) or a fragment (#).";
inline constexpr const char* kClickHousePlainPassword = "A ClickHouse password travels only over https, or over http to this machine.";
inline constexpr const char* kClickHouseNotJson = "ClickHouse did not answer in JSON.";
// clang-format on

struct ClickHouseQuery {
  std::string url;
  std::string user;
  std::string password;
  std::string query;
};

// The query text as sent: trimmed, every trailing ";" removed, trimmed again.
std::string clickhouse_query_text(std::string_view query);

// The checks made before any connection, in order: the first word, a single statement, the
// address. Gives the address as used (trimmed, without trailing "/").
std::expected<std::string, std::string> check_clickhouse_query(const ClickHouseQuery& q);

// Readers of a JSONCompact answer.
std::vector<std::string> clickhouse_column_names(const Json& meta);
std::vector<std::string> clickhouse_row_cells(const Json& row);
std::vector<std::vector<std::string>> clickhouse_rows(const Json& data);

// The answer's table with every row the server sent; `more` counts the rows it left out when it
// stopped past the cap, from its "rows_before_limit_at_least" when that is there.
SourceTable clickhouse_table(const Json& answer);

// Runs the query; blocks on the network. The answer is the table's JSON form. The server caps the
// rows; those it sends past the cap (it stops at a block's end) are kept, not cut here.
std::expected<std::string, std::string> source_clickhouse(
    const ClickHouseQuery& q, std::chrono::milliseconds timeout = kClickHouseTimeout);

}  // namespace pelko::sources
