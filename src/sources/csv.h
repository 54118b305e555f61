#pragma once
// A CSV file of this machine as a source table: a header line, then one record per line, "," or
// ";" chosen from the header.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sources/source_table.h"

namespace pelko::sources {

inline constexpr std::uintmax_t kCsvSizeLimit = 20'971'520;

inline constexpr const char* kCsvCannotRead = "This file cannot be read.";
inline constexpr const char* kCsvTooLarge = "This file is over 20 MB: link a smaller extract.";
inline constexpr const char* kCsvNotText = "This file is not text (CSV).";

// One line's fields: quotes removed ("" inside quotes is one quote), each field trimmed of
// Unicode white space after unquoting. Always at least one field.
std::vector<std::string> split_csv_line(std::string_view line, char separator);

// The table of the file at `path`, at most 2000 rows; blocks on the file system.
std::expected<SourceTable, std::string> read_csv_source(const std::filesystem::path& path);

}  // namespace pelko::sources
