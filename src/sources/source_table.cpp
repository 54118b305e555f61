#include "sources/source_table.h"

namespace pelko::sources {

std::string source_table_json(const SourceTable& table) {
  OJson out = OJson::object();
  out["columns"] = table.columns;
  out["rows"] = OJson::array();
  for (const auto& row : table.rows) out["rows"].push_back(row);
  out["more"] = table.more;
  return dump(out);
}

std::string json_cell_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return dump(value);
}

}  // namespace pelko::sources
