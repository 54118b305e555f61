#pragma once
// The floors check: the folders of <root>/src/ against the allowed-dependency table
// <root>/src/floors.txt. Each finding is one sentence that starts with the file (and line) at
// fault; no findings means the tree stands on its floors.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::structure {

struct FloorRow {
  std::string folder;
  int floor = 0;
  std::vector<std::string> allowed;  // in the order the row lists them
  int line = 0;                      // of the row in floors.txt
};

struct FloorTable {
  std::vector<FloorRow> rows;  // in file order
  const FloorRow* find(std::string_view folder) const;
};

// Reads the table text; rows that cannot be read are findings ("src/floors.txt:<line>: ...").
// Only the row syntax is checked here; check_table() judges the arrows.
FloorTable parse_floors(std::string_view text, std::vector<std::string>& findings);

// A second row for a folder, a listed folder without a row, and an arrow to the same or a higher
// floor (which is what every cycle needs).
std::vector<std::string> check_table(const FloorTable& table);

// Everything: the table, a row for every folder of src/ and a folder for every row, each
// `#include "<folder>/..."` and each linked pelko_<x> target against the row, GTK, GDK and WebKit
// headers only in src/shell, and no "app/..." include in src/shell.
std::vector<std::string> check_floors(const std::filesystem::path& root);

}  // namespace pelko::structure
