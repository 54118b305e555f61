/*
 * Turns a source's table into compact JSON text, and a single JSON value into the plain text of
 * one cell.
 */
#include "sources/source_table.h"

#include "platform/json_record.h"

namespace pelko::sources {

PELKO_JSON_WRITER(SourceTable, columns, rows, more)

std::string source_table_json(const SourceTable& table) {
  return dump(OJson(table));
}

std::string json_cell_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return dump(value);
}

}  // namespace pelko::sources
