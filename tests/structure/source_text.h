#pragma once
// Reading the tree's files as text, for the structure checks.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::structure {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path);

// The lines of a text without their ends ("\n" or "\r\n"); a last line without an end counts.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace pelko::structure
