/*
 * Reads a whole file as bytes and cuts a text into lines. The lines are views, so the text must
 * outlive them.
 */
#include "structure/source_text.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace pelko::structure {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The clamp covers a last line without an end: "ab" gives 3, past its size of 2.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

}  // namespace pelko::structure
