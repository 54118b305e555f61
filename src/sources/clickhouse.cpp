/*
 * Checks one query and its address, posts the query to a ClickHouse server and turns the JSON that
 * comes back into a table. source_clickhouse drives the path: check_clickhouse_query gives the
 * base address or a message to show, the settings are appended to that address, and the query text
 * goes as the body. The answer then passes through parse_json, clickhouse_table and
 * source_table_json. The readers in between treat a missing or wrongly typed part as empty instead
 * of failing. Nothing is kept between calls.
 */
#include "sources/clickhouse.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <array>

#include "platform/http.h"
#include "platform/text.h"

namespace pelko::sources {

namespace {

// Compared with the whole upper-cased first word, so "select 1" passes and "SELECT(1)" does not.
// Only that word is judged here; readonly=1 in the request is what binds the server.
constexpr std::array<std::string_view, 6> kReadingWords = {"SELECT", "WITH",     "SHOW",
                                                           "DESC",   "DESCRIBE", "EXPLAIN"};

// next_char moves pos past the character it reads, so start keeps that character's own offset:
// "SHOW TABLES" stops with start at 4 and gives "SHOW". Text without white space is returned
// whole.
std::string_view first_word(std::string_view q) {
  std::size_t pos = 0;
  while (pos < q.size()) {
    std::size_t start = pos;
    if (text::is_white_space(text::next_char(q, pos))) return q.substr(0, start);
  }
  return q;
}

std::string upper(std::string_view word) {
  g_autofree char* up = g_utf8_strup(word.data(), static_cast<gssize>(word.size()));
  return up ? std::string(up) : std::string();
}

// The first line of a refusal, at most 300 characters.
std::string refusal_line(std::string_view body) {
  std::string_view line = body.substr(0, body.find('\n'));
  // The line is shorter than the body only when a line feed was found, so a carriage return is
  // dropped only as part of a line ending.
  if (line.size() < body.size() && line.ends_with('\r')) line.remove_suffix(1);
  std::string valid = text::utf8_lossy(line);
  return std::string(text::take_chars(valid, 300));
}

bool fits_header(std::string_view value) {
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
  // end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// Both the check and the request body use this, so the text that was checked is the text that is
// sent. The second trim removes what stood before the semicolons: "SELECT 1 ;;" becomes "SELECT 1
// " and then "SELECT 1".
std::string clickhouse_query_text(std::string_view query) {
  std::string_view q = text::trim(query);
  while (q.ends_with(';')) q.remove_suffix(1);
  return std::string(text::trim(q));
}

std::expected<std::string, std::string> check_clickhouse_query(const ClickHouseQuery& request) {
  std::string q = clickhouse_query_text(request.query);
  std::string word = upper(first_word(q));
  bool reads = false;
  for (auto accepted : kReadingWords) reads = reads || word == accepted;
  if (!reads) return std::unexpected(std::string(kClickHouseReadsOnly));
  // The text is not parsed, so a semicolon inside a string literal also counts as a second query.
  if (q.find(';') != std::string::npos) return std::unexpected(std::string(kClickHouseOneQuery));

  std::string_view base = text::trim(request.url);
  // The scheme is tested before the slashes go, so that a bare "http://" passes and fails when
  // sent.
  if (!base.starts_with("https://") && !base.starts_with("http://")) {
    return std::unexpected(std::string(kClickHouseAddress));
  }
  while (base.ends_with('/')) base.remove_suffix(1);
  // The read-only setting and the row cap must stay the URL's only query.
  if (base.find_first_of("?#") != std::string_view::npos) {
    return std::unexpected(std::string(kClickHouseAddressExtras));
  }
  // source_clickhouse sends the password only together with a user, so a password without a user
  // does not block a plain http address.
  bool sends_password = !request.user.empty() && !request.password.empty();
  if (sends_password && base.starts_with("http://") && !http::is_loopback_url(base)) {
    return std::unexpected(std::string(kClickHousePlainPassword));
  }
  return std::string(base);
}

std::vector<std::string> clickhouse_column_names(const Json& meta) {
  std::vector<std::string> names;
  if (!meta.is_array()) return names;
  for (const auto& column : meta) {
    if (!column.is_object()) continue;
    auto name = column.find("name");
    if (name != column.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

std::vector<std::string> clickhouse_row_cells(const Json& row) {
  std::vector<std::string> cells;
  if (!row.is_array()) return cells;
  cells.reserve(row.size());
  for (const auto& cell : row) cells.push_back(json_cell_text(cell));
  return cells;
}

std::vector<std::vector<std::string>> clickhouse_rows(const Json& data) {
  std::vector<std::vector<std::string>> rows;
  if (!data.is_array()) return rows;
  rows.reserve(data.size());
  // A row that is not an array still adds an empty entry, which keeps the row count equal to the
  // length of "data"; clickhouse_table computes `more` from that count.
  for (const auto& row : data) rows.push_back(clickhouse_row_cells(row));
  return rows;
}

SourceTable clickhouse_table(const Json& answer) {
  SourceTable table;
  if (!answer.is_object()) return table;
  if (auto meta = answer.find("meta"); meta != answer.end()) {
    table.columns = clickhouse_column_names(*meta);
  }
  if (auto data = answer.find("data"); data != answer.end()) table.rows = clickhouse_rows(*data);
  // The server alone caps the rows: it stops at the end of the first block past the cap, so an
  // answer within the cap is whole (its "rows_before_limit_at_least" counts what a LIMIT of the
  // query dropped, not rows left out here). Every row it sent is passed on.
  std::uint64_t total = table.rows.size();
  auto before = answer.find("rows_before_limit_at_least");
  if (table.rows.size() > kSourceRowLimit && before != answer.end() &&
      before->is_number_unsigned()) {
    // With 3,000 rows past the cap and a count of 10,000, `more` becomes 7,000. A count below the
    // rows received leaves total unchanged, so the unsigned subtraction cannot wrap.
    total = std::max(total, before->get<std::uint64_t>());
  }
  table.more = total - table.rows.size();
  return table;
}

std::expected<std::string, std::string> source_clickhouse(const ClickHouseQuery& request,
                                                          std::chrono::milliseconds timeout) {
  auto base = check_clickhouse_query(request);
  if (!base) return std::unexpected(base.error());

  http::ClientOptions options;
  options.timeout = timeout;
  options.max_body_bytes = kClickHouseMaxAnswerBytes;
  auto client = http::Client::create(std::move(options));
  if (!client) return std::unexpected(client.error());

  http::Request post;
  post.method = "POST";
  post.url = fmt::format(
      "{}/?readonly=1&default_format=JSONCompact&max_result_rows={}&result_overflow_mode=break",
      *base, kSourceRowLimit);
  post.body = clickhouse_query_text(request.query);
  if (!request.user.empty()) {
    if (!fits_header(request.user) || !fits_header(request.password)) {
      return std::unexpected(
          std::string("ClickHouse could not be reached: the user or password holds a line break"));
    }
    post.headers.push_back({"X-ClickHouse-User", request.user});
    post.headers.push_back({"X-ClickHouse-Key", request.password});
  }

  auto answer = client->send(post);
  if (!answer) {
    // Once a response has started the server was reached, so the client's message goes out without
    // the "could not be reached" prefix.
    if (answer.error().response_started) return std::unexpected(answer.error().message);
    return std::unexpected(
        fmt::format("ClickHouse could not be reached: {}", answer.error().message));
  }
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(
        fmt::format("ClickHouse refused the query: {}", refusal_line(answer->body)));
  }
  auto json = parse_json(answer->body);
  if (!json) return std::unexpected(std::string(kClickHouseNotJson));
  return source_table_json(clickhouse_table(*json));
}

}  // namespace pelko::sources
