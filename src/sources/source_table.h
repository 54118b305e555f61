#pragma once
// The table that every data source answers with, and its JSON form.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/json.h"

namespace pelko::sources {

// The row limit of every source.
inline constexpr std::size_t kSourceRowLimit = 2000;

struct SourceTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;  // a row's width is not tied to the columns'
  std::uint64_t more = 0;                      // rows of the source left out
};

// {"columns":[...],"rows":[[...]],"more":N}, compact, in that key order.
std::string source_table_json(const SourceTable& table);

// null gives "", a string its characters, anything else its compact JSON text.
std::string json_cell_text(const Json& value);

}  // namespace pelko::sources
