/*
 * Asks git for the paths of a folder and keeps those that contain each word of the query, ignoring
 * case. The matches are sorted shortest first, freed of duplicates and only then cut to
 * kMaxListedFiles, so the cut keeps the shortest ones.
 */
#include "git/files.h"

#include <algorithm>

#include "git/git.h"
#include "platform/process.h"
#include "platform/text.h"

namespace pelko::git {

std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  std::string valid = text::utf8_lossy(query);
  std::string_view s = valid;
  std::size_t pos = 0, word_start = 0;
  // An empty stretch adds nothing, so leading, trailing or repeated white space makes no empty
  // words, which would match every path.
  auto flush = [&](std::size_t end) {
    if (end > word_start) words.push_back(text::to_lower(s.substr(word_start, end - word_start)));
  };
  while (pos < s.size()) {
    // next_char moves pos past the character, so a word ends at here and the next begins at pos,
    // however many bytes the white space takes. "Foo  bar" flushes at 3, 4 and 8 and gives "foo"
    // and "bar".
    std::size_t here = pos;
    char32_t c = text::next_char(s, pos);
    if (text::is_white_space(c)) {
      flush(here);
      word_start = pos;
    }
  }
  flush(s.size());
  return words;
}

bool path_matches_query(const std::vector<std::string>& words, std::string_view path) {
  if (words.empty()) return true;
  std::string lower = text::to_lower(path);
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& w) { return lower.find(w) != std::string::npos; });
}

bool file_list_order(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::expected<std::vector<std::string>, std::string> list_thread_files(std::string_view folder,
                                                                       std::string_view query) {
  process::Command cmd;
  cmd.argv = {"git", "ls-files", "--cached", "--others", "--exclude-standard"};
  // An empty folder must not end up listing our own working folder.
  cmd.cwd = folder.empty() ? std::string("/nonexistent/") : std::string(folder);
  cmd.env_set = git_environment();
  cmd.in = process::Stdio::Null;
  auto out = process::run(cmd);
  if (!out) return std::unexpected("git could not list the files: " + out.error());
  if (!out->status.success())
    return std::unexpected("This folder is not a git repository: its files are not listed.");
  auto words = query_words(query);
  std::string listing = text::utf8_lossy(out->out);
  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start < listing.size()) {
    auto end = listing.find('\n', start);
    bool last = end == std::string::npos;
    if (last) end = listing.size();
    std::string_view line = std::string_view(listing).substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (path_matches_query(words, line)) kept.emplace_back(line);
    start = end + 1;
  }
  if (kept.size() >= 2) {
    std::sort(kept.begin(), kept.end(),
              [](const std::string& a, const std::string& b) { return file_list_order(a, b); });
    // Needs the sort above, which puts equal paths side by side; git lists a path with merge
    // conflicts once per stage.
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    if (kept.size() > kMaxListedFiles) kept.resize(kMaxListedFiles);
  }
  return kept;
}

}  // namespace pelko::git
