/*
 * Decodes small results that need no record type of their own: a JSON array of strings, and rows
 * of one or two plain columns.
 */
#include "db/records.h"

namespace pelko::db {

// One element that is not a string empties the whole list: ["a", 1] gives {} rather than {"a"},
// the same answer as for malformed text or for [].
std::vector<std::string> string_list_or_empty(std::string_view json_text) {
  auto parsed = parse_json(json_text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  out.reserve(parsed->size());
  for (const auto& v : *parsed) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

bool table_detail::listed(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

Result<std::string> next_string_row(const Statement& row) {
  return row.text(0);
}

namespace {

// Both columns have already been read when this runs; if both failed, the first column's error is
// the one returned.
template <typename First, typename Second>
Result<std::pair<First, Second>> pair_row(Result<First> first, Result<Second> second) {
  if (!first) return std::unexpected(std::move(first.error()));
  if (!second) return std::unexpected(std::move(second.error()));
  return std::pair<First, Second>(std::move(*first), std::move(*second));
}

}  // namespace

Result<std::pair<std::string, std::string>> next_string_pair_row(const Statement& row) {
  return pair_row(row.text(0), row.text(1));
}

Result<std::pair<std::string, double>> next_project_spend_row(const Statement& row) {
  return pair_row(row.text(0), row.real(1));
}

}  // namespace pelko::db
