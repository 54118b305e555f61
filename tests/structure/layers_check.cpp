/*
 * Enforces two rules on the source tree: which page scripts may use api, and how many lines a file
 * may have. For the first, a small scanner blanks comments and literal text while keeping every
 * position, so a pattern can be searched in the code alone and the finding can still quote the
 * original line. Both checks walk the files in sorted order and return their findings as
 * sentences.
 */
#include "structure/layers_check.h"

#include <algorithm>
#include <array>
#include <regex>

#include <fmt/format.h>

#include "structure/source_text.h"

namespace pelko::structure {

namespace fs = std::filesystem;

namespace {

// The dollar sign counts because JavaScript allows it in names.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether a `/` after this code starts a regular expression rather than a division.
bool regex_may_follow(std::string_view code_before) {
  size_t end = code_before.size();
  while (end > 0 && is_space(code_before[end - 1])) --end;
  if (end == 0) return true;
  const char last = code_before[end - 1];
  if (!is_word_char(last)) {
    return std::string_view("(,=:[!&|?{};+-*%~^").find(last) != std::string_view::npos;
  }
  size_t begin = end;
  while (begin > 0 && is_word_char(code_before[begin - 1])) --begin;
  static constexpr std::array<std::string_view, 14> kKeywords = {
      "return", "typeof", "case", "do",    "else",  "in",    "of",
      "new",    "delete", "void", "throw", "yield", "await", "instanceof"};
  const std::string_view word = code_before.substr(begin, end - begin);
  return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
}

// Files below a folder, sorted, as paths relative to the root.
std::vector<fs::path> files_under(const fs::path& root, const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // increment(ec) is used instead of ++ so that an error ends the walk without an exception; a
  // folder that does not exist gives an empty list.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory() && it->path().filename() == "node_modules") {
      // Keeps the walk from entering the folder; the continue alone would skip only the folder's
      // own entry.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root));
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool is_script(const fs::path& file) {
  const std::string ext = file.extension().string();
  return ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx" || ext == ".mjs";
}

bool is_cpp(const fs::path& file) {
  const std::string ext = file.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc";
}

// A data hook's file: use<Name>.ts or use<Name>.tsx.
bool is_hook_file(const fs::path& file) {
  const std::string ext = file.extension().string();
  const std::string stem = file.stem().string();
  // useThreads.ts passes, while user.ts fails because its fourth character is not a capital. The
  // size test comes first so that stem[3] exists.
  return (ext == ".ts" || ext == ".tsx") && stem.size() > 3 && stem.starts_with("use") &&
         stem[3] >= 'A' && stem[3] <= 'Z';
}

bool may_call_the_core(const fs::path& file) {
  const std::string path = file.generic_string();
  // Expects a path relative to the root. The closing slash keeps a folder whose name merely begins
  // with "store" from passing.
  return path.starts_with("ui/src/store/") || path.starts_with("ui/src/bridge/") ||
         is_hook_file(file);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

size_t line_count(std::string_view text) {
  return split_lines(text).size();
}

}  // namespace

// Returns a copy of the same length with the same newlines, in which comments and the contents of
// strings, templates and regular expressions are spaces. The marks around literals stay: x =
// "api.get" keeps its quotes with seven spaces between them. Code inside ${...} is kept, since it
// can call functions.
std::string code_only(std::string_view text) {
  enum class In { code, line_comment, block_comment, quote, template_text, regex };
  std::string out(text);
  In in = In::code;
  char quote = 0;
  bool in_class = false;    // inside a regular expression's [...]
  std::vector<int> braces;  // for each open `${`, the braces opened inside it
  // Newlines are kept so that lines still match the original. The bounds test is needed because a
  // backslash at the very end makes callers pass an index past the text.
  const auto blank = [&](size_t at) {
    if (at < out.size() && out[at] != '\n') out[at] = ' ';
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (in) {
      case In::code:
        if (c == '/' && next == '/') {
          in = In::line_comment;
          blank(i);
          blank(++i);
        } else if (c == '/' && next == '*') {
          in = In::block_comment;
          blank(i);
          blank(++i);
        } else if (c == '/' && regex_may_follow(std::string_view(out).substr(0, i))) {
          in = In::regex;
          in_class = false;
        } else if (c == '"' || c == '\'') {
          in = In::quote;
          quote = c;
        } else if (c == '`') {
          in = In::template_text;
        } else if (!braces.empty() && c == '{') {
          ++braces.back();
        } else if (!braces.empty() && c == '}') {
          // A count of 0 means that this brace closes the "${" itself. In `${ {a:1}.a }` the inner
          // pair raises the count to 1 and lowers it to 0, and the last brace returns to the
          // template text.
          if (braces.back() == 0) {
            braces.pop_back();
            in = In::template_text;
          } else {
            --braces.back();
          }
        }
        break;
      case In::line_comment:
        if (c == '\n') in = In::code;
        blank(i);
        break;
      case In::block_comment:
        if (c == '*' && next == '/') {
          blank(i);
          blank(++i);
          in = In::code;
        } else {
          blank(i);
        }
        break;
      case In::quote:
      case In::regex:
        // Neither a string nor a regular expression goes past its line.
        if (c == '\n') {
          in = In::code;
        } else if (c == '\\') {
          blank(i);
          // The escaped character is skipped together with its backslash, so an escaped quote or
          // slash does not end the literal.
          if (next != '\n') blank(++i);
        } else if (in == In::quote && c == quote) {
          in = In::code;
        } else if (in == In::regex && c == '[') {
          // Inside [...] a slash is an ordinary character, so /[/]/ ends at its third slash.
          in_class = true;
          blank(i);
        } else if (in == In::regex && c == ']') {
          in_class = false;
          blank(i);
        } else if (in == In::regex && c == '/' && !in_class) {
          in = In::code;
        } else {
          blank(i);
        }
        break;
      case In::template_text:
        if (c == '\\') {
          blank(i);
          // Skips an escaped backtick or dollar sign, which would otherwise end the text or open a
          // "${".
          blank(++i);
        } else if (c == '`') {
          in = In::code;
        } else if (c == '$' && next == '{') {
          // A new count for each "${" lets templates nest inside one another.
          braces.push_back(0);
          ++i;
          in = In::code;
        } else {
          blank(i);
        }
        break;
    }
  }
  return out;
}

std::vector<std::string> check_page_calls(const fs::path& root) {
  // Matches api.get and api?.get. The character before must not be part of a name, so myapi.get
  // does not match.
  static const std::regex api_use(R"((^|[^A-Za-z0-9_$])api\s*\??\.\s*[A-Za-z_$])");
  std::vector<std::string> findings;
  for (const fs::path& file : files_under(root, root / "ui" / "src")) {
    if (!is_script(file) || may_call_the_core(file)) continue;
    const auto text = read_text(root / file);
    if (!text) {
      findings.push_back(fmt::format("{}: cannot be read", file.generic_string()));
      continue;
    }
    const std::string code = code_only(*text);
    const auto lines = split_lines(*text);
    const auto code_lines = split_lines(code);
    // Both texts have the same line breaks, so index i means the same line in each: the search
    // uses the blanked one, the message the original.
    for (size_t i = 0; i < code_lines.size() && i < lines.size(); ++i) {
      if (!std::regex_search(code_lines[i].begin(), code_lines[i].end(), api_use)) continue;
      findings.push_back(fmt::format(
          "{}:{}: {}: only the data hooks (use<Name>.ts), ui/src/store and ui/src/bridge call api",
          file.generic_string(), i + 1, trimmed(lines[i])));
    }
  }
  return findings;
}

std::vector<std::string> check_file_lengths(const fs::path& root, LengthLimits limits) {
  std::vector<std::string> findings;
  // The last parameter picks the files that count; the lambdas passed below capture nothing, so
  // they convert to a function pointer.
  const auto check = [&](const fs::path& folder, int limit, bool (*counts)(const fs::path&)) {
    for (const fs::path& file : files_under(root, root / folder)) {
      if (!counts(file)) continue;
      const auto text = read_text(root / file);
      if (!text) {
        findings.push_back(fmt::format("{}: cannot be read", file.generic_string()));
        continue;
      }
      const size_t lines = line_count(*text);
      // A file with exactly the limit passes; with a limit of 400, the finding starts at 401
      // lines.
      if (lines <= static_cast<size_t>(limit)) continue;
      findings.push_back(fmt::format("{}: {} lines, over the {} a file of {} may have",
                                     file.generic_string(), lines, limit, folder.generic_string()));
    }
  };
  // Under ui/src files of every type count, style sheets included, while under src only C++ files
  // do.
  check("ui/src", limits.page_lines, [](const fs::path&) { return true; });
  check("src", limits.cpp_lines, is_cpp);
  return findings;
}

}  // namespace pelko::structure
