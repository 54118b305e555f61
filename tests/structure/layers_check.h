#pragma once
// The checks of the tree beside the floors: which files of the page call the core, and how long a
// file may grow. Each finding is one sentence that starts with the file (and line) at fault.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::structure {

// The text with its comments and the insides of its strings and regular expressions blanked out
// (line ends kept), so that what is left is code at the same lines and columns. A template
// string's `${...}` stays code. It reads TypeScript as a lexer would, without parsing: a `/` is
// taken for a regular expression after an operator, an opening bracket, a comma or a keyword.
std::string code_only(std::string_view text);

// Each use of the bridge's `api` object (`api.x`, `store.api.x`, `api?.x`) in <root>/ui/src
// outside the data hooks (files named use<Name>.ts or use<Name>.tsx) and the folders
// ui/src/store and ui/src/bridge, named by file, line and the line's text.
std::vector<std::string> check_page_calls(const std::filesystem::path& root);

struct LengthLimits {
  int page_lines = 600;  // any file under ui/src
  int cpp_lines = 700;   // a C++ file under src
};

// Each file over its limit, with its length.
std::vector<std::string> check_file_lengths(const std::filesystem::path& root,
                                            LengthLimits limits = {});

}  // namespace pelko::structure
