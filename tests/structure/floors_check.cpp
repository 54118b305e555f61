/*
 * Compares the folders of src/ with a table that gives each folder a floor number and the folders
 * it may use. check_floors drives it: the table text is parsed and judged by itself, then matched
 * with the folders on disk, and last each folder's #include lines and CMake link arguments are
 * held against its row. Faults are added to one list of sentences in the order found, and a fault
 * does not stop the later steps, except for an unreadable table. Folders and files are sorted
 * first, so the same tree gives the same list.
 */
#include "structure/floors_check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "structure/source_text.h"

namespace pelko::structure {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTable = "src/floors.txt";

// Any run of white space separates words, so blank text gives an empty list.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string allowed_text(const FloorRow& row) {
  if (row.allowed.empty()) return fmt::format("{} may use no other folder", row.folder);
  return fmt::format("{} may use only: {}", row.folder, fmt::join(row.allowed, " "));
}

// A folder may always use itself, though its row does not say so.
bool allows(const FloorRow& row, std::string_view folder) {
  return folder == row.folder ||
         std::find(row.allowed.begin(), row.allowed.end(), folder) != row.allowed.end();
}

// The folders directly under src/, sorted.
std::vector<std::string> source_folders(const fs::path& src) {
  std::vector<std::string> folders;
  // With an error_code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(src, ec)) {
    if (entry.is_directory()) folders.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting keeps the findings in a fixed order.
  std::sort(folders.begin(), folders.end());
  return folders;
}

// The C++ files under a folder, sorted, as paths relative to the root.
std::vector<fs::path> source_files(const fs::path& root, const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc") {
      // Relative to the root so that findings read src/..., wherever the tree is stored; callers
      // must put the root back in front to open the file.
      files.push_back(fs::relative(entry.path(), root));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The slash is part of each prefix, so "gdk/" does not cover gdk-pixbuf/ and that needs its own
// entry.
bool is_display_header(std::string_view target) {
  for (std::string_view prefix : {"gtk/", "gdk/", "gdk-pixbuf/", "webkit/", "webkit2/", "jsc/"}) {
    if (target.starts_with(prefix)) return true;
  }
  return false;
}

// Reports at most one fault per include line: the rules run from the most specific to the general
// one, and the first that applies ends the line. For a row that lists only platform, "app/app.h"
// gives the first part "app", which is a folder of src/ but not in the row, so it is a finding.
void check_includes(const fs::path& root, const FloorRow& row,
                    const std::set<std::string, std::less<>>& folders,
                    std::vector<std::string>& findings) {
  // Only white space may stand before the #, so a line commented out with // does not match. Group
  // 1 is the opening mark and group 2 the path.
  static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
  const bool display_allowed = row.folder == "shell";
  for (const fs::path& file : source_files(root, root / "src" / row.folder)) {
    const auto text = read_text(root / file);
    if (!text) {
      findings.push_back(fmt::format("{}: cannot be read", file.generic_string()));
      continue;
    }
    const auto lines = split_lines(*text);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::match_results<std::string_view::const_iterator> m;
      if (!std::regex_search(lines[i].begin(), lines[i].end(), m, include_line)) continue;
      const std::string where = fmt::format("{}:{}", file.generic_string(), i + 1);
      const bool quoted = m[1].str() == "\"";
      const std::string target = m[2].str();
      const std::string shown =
          quoted ? fmt::format("\"{}\"", target) : fmt::format("<{}>", target);
      // Comes before the test for quotes, since these headers are refused in either form of
      // include.
      if (is_display_header(target) && !display_allowed) {
        findings.push_back(fmt::format(
            "{}: #include {}: only src/shell includes GTK, GDK or WebKit headers", where, shown));
        continue;
      }
      const size_t slash = target.find('/');
      // A name without a slash, such as <string>, names no folder to judge.
      if (slash == std::string::npos) continue;
      const std::string first = target.substr(0, slash);
      // Also placed before the test for quotes, so that <app/app.h> is caught too. It holds even
      // if the shell's row were to list app.
      if (row.folder == "shell" && first == "app") {
        findings.push_back(
            fmt::format("{}: #include {}: the shell never includes app", where, shown));
        continue;
      }
      // From here on, only quoted includes are taken as paths into src/.
      if (!quoted) continue;
      // ".." is not in the folder set, so without this rule the next test would let such a path
      // pass.
      if (first == "..") {
        findings.push_back(fmt::format(
            "{}: #include {}: includes name a folder of src/, not a relative path", where, shown));
        continue;
      }
      // A first part that is not a folder of src/ belongs to some other library and is ignored.
      if (!folders.contains(first) || allows(row, first)) continue;
      findings.push_back(fmt::format("{}: #include {}: {}", where, shown, allowed_text(row)));
    }
  }
}

// CMake text with comments blanked out (quotes respected), so offsets and lines stay put.
std::string without_cmake_comments(std::string_view text) {
  std::string out(text);
  bool quoted = false;
  bool comment = false;
  for (char& c : out) {
    if (c == '\n') {
      comment = false;
      continue;
    }
    // Tested before the quote toggle, so a quotation mark inside a comment does not open a string.
    if (comment) {
      c = ' ';
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == '#' && !quoted) {
      comment = true;
      c = ' ';
    }
  }
  return out;
}

// The line is where the word itself starts, so in a call spread over several lines each argument
// is reported at its own place.
struct CmakeArg {
  std::string word;
  int line = 0;
};

struct CmakeCall {
  std::string command;
  std::vector<CmakeArg> args;
};

int line_at(std::string_view text, size_t offset) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// The calls of the given commands, with their arguments split on white space.
std::vector<CmakeCall> cmake_calls(std::string_view raw,
                                   std::initializer_list<std::string_view> names) {
  const std::string text = without_cmake_comments(raw);
  static const std::regex call(R"(\b([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  std::vector<CmakeCall> calls;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator();
       ++it) {
    const std::string command = (*it)[1].str();
    if (std::find(names.begin(), names.end(), command) == names.end()) continue;
    // The match ends with the opening bracket, so this is the first character after it.
    const size_t open = static_cast<size_t>(it->position(0) + it->length(0));
    int depth = 1;
    // Ends up one past the matching closing bracket, because the loop steps once more after depth
    // reaches 0. In "add_library(foo STATIC)" open is 12, the bracket is at 22 and close is 23.
    // Nested brackets are counted so that an inner one does not end the call.
    size_t close = open;
    for (; close < text.size() && depth > 0; ++close) {
      if (text[close] == '(') ++depth;
      if (text[close] == ')') --depth;
    }
    CmakeCall found{command, {}};
    for (size_t at = open; at + 1 < close;) {
      const size_t begin = text.find_first_not_of(" \t\r\n", at);
      if (begin == std::string::npos || begin + 1 >= close) break;
      // The last word may touch the closing bracket; close - 1 cuts it there and also replaces
      // npos when no white space follows.
      const size_t end = std::min(text.find_first_of(" \t\r\n", begin), close - 1);
      // The blanked text has the same length and newlines as the file, so the line number is right
      // for the original.
      found.args.push_back({text.substr(begin, end - begin), line_at(text, begin)});
      at = end;
    }
    calls.push_back(std::move(found));
  }
  return calls;
}

// The whole word must match, which leaves out keywords such as PRIVATE and file names such as
// store.cpp.
bool is_pelko_target(std::string_view word) {
  static const std::regex target(R"(pelko_[a-z0-9_]+)");
  return std::regex_match(word.begin(), word.end(), target);
}

// Which folder's CMakeLists.txt defines each pelko_<x> library.
std::map<std::string, std::string> target_owners(const fs::path& src,
                                                 const std::vector<std::string>& folders) {
  std::map<std::string, std::string> owners;
  for (const std::string& folder : folders) {
    const auto text = read_text(src / folder / "CMakeLists.txt");
    if (!text) continue;
    for (const CmakeCall& call : cmake_calls(*text, {"pelko_add_library", "add_library"})) {
      if (call.args.empty()) continue;
      const std::string& first = call.args[0].word;
      // pelko_add_library is given the name without its prefix: the argument db defines pelko_db.
      // A plain add_library gives the full name.
      const std::string name = call.command == "pelko_add_library" ? "pelko_" + first : first;
      // emplace keeps an entry that is already there, so if two folders define the same name, the
      // first in sorted order owns it.
      owners.emplace(name, folder);
    }
  }
  return owners;
}

void check_links(const fs::path& root, const FloorRow& row,
                 const std::map<std::string, std::string>& owners,
                 std::vector<std::string>& findings) {
  const fs::path file = fs::path("src") / row.folder / "CMakeLists.txt";
  const auto text = read_text(root / file);
  // A folder without a readable CMakeLists.txt links nothing, so this is not a finding.
  if (!text) return;
  for (const CmakeCall& call : cmake_calls(*text, {"pelko_add_library", "target_link_libraries"})) {
    // The first argument names the library being built, not one it links.
    for (size_t i = 1; i < call.args.size(); ++i) {
      const auto& [word, line] = call.args[i];
      if (!is_pelko_target(word)) continue;
      const auto owner = owners.find(word);
      // A pelko_ name without an owner cannot be placed on any floor, so it is a fault by itself.
      if (owner == owners.end()) {
        findings.push_back(fmt::format("{}:{}: links {}, which no folder of src/ defines",
                                       file.generic_string(), line, word));
        continue;
      }
      if (allows(row, owner->second)) continue;
      findings.push_back(fmt::format("{}:{}: links {} (from {}): {}", file.generic_string(), line,
                                     word, owner->second, allowed_text(row)));
    }
  }
}

}  // namespace

// Returns the first row when a folder has several, and null when it has none. The pointer goes
// into rows and is valid only while that vector is unchanged.
const FloorRow* FloorTable::find(std::string_view folder) const {
  for (const FloorRow& row : rows) {
    if (row.folder == folder) return &row;
  }
  return nullptr;
}

// A row "db 2: platform" becomes folder db, floor 2, allowed {platform}; nothing after the colon
// means no other folder. A row that cannot be read is reported and left out, so later steps treat
// its folder as having no row.
FloorTable parse_floors(std::string_view text, std::vector<std::string>& findings) {
  // At most three digits keep std::stoi within range, and a second colon makes the row unreadable.
  static const std::regex row_line(R"(^\s*([a-z][a-z0-9_]*)\s+([0-9]{1,3})\s*:([^:]*)$)");
  static const std::regex folder_name(R"([a-z][a-z0-9_]*)");
  FloorTable table;
  const auto lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Without a # find returns npos, and substr then keeps the whole line.
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const int number = static_cast<int>(i + 1);
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(line.begin(), line.end(), m, row_line)) {
      findings.push_back(
          fmt::format("{}:{}: a row reads `<folder> <floor>: <folders>`", kTable, number));
      continue;
    }
    FloorRow row{m[1].str(), std::stoi(m[2].str()), split_words(m[3].str()), number};
    const auto bad = std::find_if(row.allowed.begin(), row.allowed.end(), [](const std::string& w) {
      return !std::regex_match(w, folder_name);
    });
    if (bad != row.allowed.end()) {
      findings.push_back(fmt::format("{}:{}: `{}` is not a folder name", kTable, number, *bad));
      continue;
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

std::vector<std::string> check_table(const FloorTable& table) {
  std::vector<std::string> findings;
  // Filled completely before the arrows are judged, so a row may list a folder whose own row comes
  // further down. The pointers refer to table.rows, which does not change here.
  std::map<std::string, const FloorRow*, std::less<>> first;
  for (const FloorRow& row : table.rows) {
    // On a repeated folder emplace leaves the first row in place and returns it, which supplies
    // the line number for the message.
    auto [at, fresh] = first.emplace(row.folder, &row);
    if (!fresh) {
      findings.push_back(fmt::format("{}:{}: a second row for {} (the first is line {})", kTable,
                                     row.line, row.folder, at->second->line));
    }
  }
  for (const FloorRow& row : table.rows) {
    std::set<std::string_view> seen;
    for (const std::string& used : row.allowed) {
      if (!seen.insert(used).second) {
        findings.push_back(
            fmt::format("{}:{}: {} lists {} twice", kTable, row.line, row.folder, used));
        continue;
      }
      const auto target = first.find(used);
      if (target == first.end()) {
        findings.push_back(fmt::format("{}:{}: {} lists {}, which has no row", kTable, row.line,
                                       row.folder, used));
        continue;
      }
      // The floor must be strictly lower. If db and store are both on floor 2 and list each other,
      // both arrows are reported; when every arrow goes down, no cycle can form.
      if (target->second->floor < row.floor) continue;
      findings.push_back(
          fmt::format("{}:{}: {} (floor {}) lists {} (floor {}); a row lists only "
                      "folders on lower floors",
                      kTable, row.line, row.folder, row.floor, used, target->second->floor));
    }
  }
  return findings;
}

std::vector<std::string> check_floors(const fs::path& root) {
  std::vector<std::string> findings;
  const fs::path src = root / "src";
  const auto text = read_text(src / "floors.txt");
  // Without a table every folder would be reported as having no row, so the one real cause is
  // returned alone.
  if (!text) return {fmt::format("{}: cannot be read", kTable)};
  const FloorTable table = parse_floors(*text, findings);
  for (std::string& finding : check_table(table)) findings.push_back(std::move(finding));

  const std::vector<std::string> folders = source_folders(src);
  const std::set<std::string, std::less<>> folder_set(folders.begin(), folders.end());
  for (const std::string& folder : folders) {
    if (!table.find(folder)) {
      findings.push_back(fmt::format("src/{}: the folder has no row in {}", folder, kTable));
    }
  }
  std::set<std::string_view> rows_seen;
  for (const FloorRow& row : table.rows) {
    // A folder with two rows is already reported by check_table; here only its first row counts.
    if (!rows_seen.insert(row.folder).second) continue;
    if (!folder_set.contains(row.folder)) {
      findings.push_back(fmt::format("{}:{}: the row {} has no folder src/{}", kTable, row.line,
                                     row.folder, row.folder));
    }
  }

  // Collected from all folders before any link is judged, because a folder may link a target of
  // one that sorts after it.
  const auto owners = target_owners(src, folders);
  for (const std::string& folder : folders) {
    const FloorRow* row = table.find(folder);
    // The missing row has been reported above, and without it there is nothing to compare with.
    if (!row) continue;
    check_includes(root, *row, folder_set, findings);
    check_links(root, *row, owners, findings);
  }
  return findings;
}

}  // namespace pelko::structure
