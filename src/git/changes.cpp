/*
 * Lists the files changed in a git folder with their line counts, and gives the diff of one file.
 * For the list, thread_changes_task compares the working tree with HEAD or, given a base branch,
 * with the merge base. The NUL-separated status output is parsed into entries, which are joined by
 * path with the numstat counts, and untracked files are counted from disk. thread_diff_task checks
 * the path first, then takes a tracked file's diff from git or shows an untracked file as wholly
 * new.
 */
#include "git/changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "git/git.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "platform/text.h"

namespace pelko::git {

namespace {

// A trailing NUL leaves an empty last record, and empty text gives one empty record, so the
// parsers have to skip those. The views point into text, which must outlive them.
std::vector<std::string_view> split_nul(std::string_view text) {
  std::vector<std::string_view> records;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    records.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return records;
}

// git writes "-" for the counts of a binary file; that, like text that is not wholly a number or
// overflows, counts as 0.
std::int64_t read_count(std::string_view s) {
  std::int64_t value = 0;
  if (s.starts_with('+')) s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return value;
}

// The pointer is never null and refers to a static string. Letters without a word of their own,
// such as T or U, become "modified".
const std::string* status_of(char c) {
  static const std::string added = "added", deleted = "deleted", renamed = "renamed",
                           modified = "modified";
  switch (c) {
    case 'A':
      return &added;
    case 'D':
      return &deleted;
    case 'R':
      return &renamed;
    default:
      return &modified;
  }
}

std::vector<ChangedFile> join_counts(const std::vector<StatusEntry>& entries,
                                     const std::vector<LineCount>& counts, std::string_view folder,
                                     bool count_added) {
  std::vector<ChangedFile> files;
  files.reserve(entries.size());
  for (const auto& e : entries) {
    ChangedFile f{e.path, e.status, 0, 0};
    auto hit = std::find_if(counts.begin(), counts.end(),
                            [&](const LineCount& c) { return c.path == e.path; });
    if (hit != counts.end()) {
      f.added = hit->added;
      // git diff gives no counts for untracked files, so their lines are read from disk.
      // count_added extends this to staged new files, which have no counts before the first
      // commit.
      f.removed = hit->removed;
    } else if (e.status == "untracked" || (count_added && e.status == "added")) {
      f.added = count_file_lines(folder, e.path);
    }
    files.push_back(std::move(f));
  }
  return files;
}

// Calls `read(record, following)` for each record of NUL-separated output; `following()` hands
// out the next record (none past the end), which is then not read on its own.
template <typename Read>
void each_nul_record(std::string_view text, Read read) {
  // The index moves on before read runs, so following() hands out the record right after the
  // current one and the loop resumes behind it.
  auto records = split_nul(text);
  std::size_t i = 0;
  auto following = [&]() -> std::optional<std::string_view> {
    if (i >= records.size()) return std::nullopt;
    return records[i++];
  };
  while (i < records.size()) read(records[i++], following);
}

std::string the_folder(std::string_view folder) {
  return folder.empty() ? std::string("/nonexistent/") : std::string(folder);
}

}  // namespace

OJson thread_changes_json(const ThreadChanges& changes) {
  return changes;
}

// A record is two status letters, a space and the path. "R  new" followed by "old" gives new as
// "renamed"; " M a" gives a as "modified", from the second letter because the first is blank.
std::vector<StatusEntry> parse_porcelain_status(std::string_view text) {
  std::vector<StatusEntry> entries;
  each_nul_record(text, [&](std::string_view r, auto& following) {
    // Too short for two letters, a space and a path; this also drops the empty record after the
    // last NUL.
    if (r.size() < 4) return;
    char x = r[0], y = r[1];
    if (x == 'R' || x == 'C' || y == 'R' || y == 'C') following();  // the source path
    std::string word;
    if (x == '?' && y == '?') {
      word = "untracked";
    } else {
      char first = x != ' ' ? x : y;
      word = first == ' ' ? "modified" : *status_of(first);
    }
    entries.push_back({std::string(r.substr(3)), std::move(word)});
  });
  return entries;
}

// Status and path are separate records here: "M", "a" gives one entry, and "R100", "old", "new"
// gives new as "renamed". In porcelain status the new path comes first instead.
std::vector<StatusEntry> parse_name_status(std::string_view text) {
  std::vector<StatusEntry> entries;
  auto records = split_nul(text);
  std::size_t i = 0;
  auto next_non_empty = [&]() -> std::optional<std::string_view> {
    while (i < records.size()) {
      std::string_view r = records[i++];
      if (!r.empty()) return r;
    }
    return std::nullopt;
  };
  while (true) {
    auto status = next_non_empty();
    if (!status) break;
    auto path = next_non_empty();
    if (!path) break;
    StatusEntry e{std::string(*path), *status_of((*status)[0])};
    if (status->starts_with('R')) {
      if (auto renamed = next_non_empty()) e.path = std::string(*renamed);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// A record of 3, tab, 1, tab, a.txt gives 3 added and 1 removed. Only the first two tabs separate,
// so a path may contain tabs itself.
std::vector<LineCount> parse_numstat(std::string_view text) {
  std::vector<LineCount> counts;
  each_nul_record(text, [&](std::string_view r, auto& following) {
    auto tab1 = r.find('\t');
    if (tab1 == std::string_view::npos) return;
    auto tab2 = r.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return;
    LineCount c;
    c.added = read_count(r.substr(0, tab1));
    c.removed = read_count(r.substr(tab1 + 1, tab2 - tab1 - 1));
    std::string_view path = r.substr(tab2 + 1);
    if (path.empty()) {
      // A rename: the old path, then the new one, as records of their own.
      following();
      path = following().value_or(std::string_view());
    }
    c.path = std::string(path);
    counts.push_back(std::move(c));
  });
  return counts;
}

std::int64_t count_file_lines(std::string_view folder, std::string_view path) {
  std::string full = (std::filesystem::path(std::string(folder)) / std::string(path)).string();
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // O_NOFOLLOW and O_NONBLOCK: a path swapped for a link or FIFO since the lstat neither follows
  // nor blocks, and the fstat below refuses it.
  fd::Fd file(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::int64_t lines = 0;
  std::size_t total = 0;
  char buffer[65536];
  while (total < kLineCountCap) {
    // The last read is shortened so that at most kLineCountCap bytes are looked at; a larger file
    // reports the lines up to there.
    std::size_t want = std::min(sizeof buffer, kLineCountCap - total);
    ssize_t n = ::read(file.get(), buffer, want);
    // A signal can interrupt the read before any byte arrives, so that is retried; another error
    // ends the count with the lines so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines += std::count(buffer, buffer + n, '\n');
    total += static_cast<std::size_t>(n);
  }
  return lines;
}

std::vector<ChangedFile> attach_line_counts(const std::vector<StatusEntry>& entries,
                                            const std::vector<LineCount>& counts,
                                            std::string_view folder) {
  return join_counts(entries, counts, folder, false);
}

std::expected<ThreadChanges, std::string> working_tree_changes(std::string_view folder) {
  if (!is_git_work_tree(folder)) return ThreadChanges{};
  auto status = run_git(folder, kStatusAllFiles);
  if (!status) return std::unexpected(status.error());
  std::vector<LineCount> counts;
  // Before the first commit there is no HEAD to diff against, so counts stays empty and
  // join_counts reads staged new files from disk.
  if (run_git(folder, kVerifyHead)) {
    auto numstat = run_git(folder, kDiffNumstat);
    if (!numstat) return std::unexpected(numstat.error());
    counts = parse_numstat(*numstat);
  }
  auto files = join_counts(parse_porcelain_status(*status), counts, folder, true);
  return ThreadChanges{true, current_branch_name(folder), std::move(files)};
}

// The base must be a name from list_branches, or "origin/" before one, so other text is refused
// before git gets it. It is tried as given, then under origin/ for a branch that exists only
// there.
std::expected<std::string, std::string> merge_base_for_branch(std::string_view folder,
                                                              std::string_view base) {
  auto names = list_branches(folder);
  bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return n == base || (base.starts_with("origin/") && base.substr(7) == n);
  });
  if (!known)
    return std::unexpected("There is no branch " + std::string(base) +
                           " to compare with in this repository.");
  auto first = run_git(folder, {"merge-base", "HEAD", std::string(base)});
  if (first) return std::string(text::trim(*first));
  auto second = run_git(folder, {"merge-base", "HEAD", "origin/" + std::string(base)});
  if (!second) return std::unexpected(second.error());
  return std::string(text::trim(*second));
}

std::expected<ThreadChanges, std::string> thread_changes_task(std::string_view folder,
                                                              std::optional<std::string> base) {
  if (!base || base->empty() || !is_git_work_tree(folder) || !run_git(folder, kVerifyHead))
    return working_tree_changes(folder);
  auto merge_base = merge_base_for_branch(folder, *base);
  if (!merge_base) return std::unexpected(merge_base.error());
  // With a single revision git compares it with the working tree, so commits since the merge base
  // and uncommitted edits both appear.
  auto names = run_git(folder, {"diff", *merge_base, "--name-status", "-z"});
  if (!names) return std::unexpected(names.error());
  auto entries = parse_name_status(*names);
  auto status = run_git(folder, kStatusAllFiles);
  if (!status) return std::unexpected(status.error());
  for (auto& e : parse_porcelain_status(*status)) {
    if (e.status != "untracked") continue;
    // A file removed from the index but still on disk is deleted in the diff and untracked in the
    // status; this keeps it to one entry.
    bool listed = std::any_of(entries.begin(), entries.end(),
                              [&](const StatusEntry& known) { return known.path == e.path; });
    if (!listed) entries.push_back(std::move(e));
  }
  auto numstat = run_git(folder, {"diff", *merge_base, "--numstat", "-z"});
  if (!numstat) return std::unexpected(numstat.error());
  auto files = attach_line_counts(entries, parse_numstat(*numstat), folder);
  return ThreadChanges{true, current_branch_name(folder), std::move(files)};
}

// Judges whole components: "a/../b" is refused even though it ends inside, while "a/..b" passes.
// Links are not resolved here.
bool path_stays_inside(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// If a three-byte character begins one byte before kDiffCap, the cut moves back by one and drops
// it whole. The note comes on top, so the result can exceed kDiffCap.
std::string cut_long_diff(std::string_view text) {
  if (text.size() <= kDiffCap) return std::string(text);
  std::size_t cut = kDiffCap;
  // Back to the first byte of the character the cut falls into.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += kDiffCutNote;
  return out;
}

std::expected<std::string, std::string> thread_diff_task(std::string_view folder,
                                                         std::string_view path,
                                                         std::optional<std::string> base) {
  if (!path_stays_inside(path)) return std::unexpected(kPathOutsideFolder);
  const std::string p(path);
  // The path names one file: no glob and no ":(top)" magic that could reach past the folder.
  const std::vector<std::pair<std::string, std::string>> literal = {{"GIT_LITERAL_PATHSPECS", "1"}};
  // With --error-unmatch, ls-files fails for a path that is not in the index, and that failure is
  // the answer wanted here.
  bool tracked = run_git(folder, {"ls-files", "--error-unmatch", "--", p}, literal).has_value();
  if (tracked && run_git(folder, kVerifyHead)) {
    std::string revision = "HEAD";
    if (base && !base->empty()) {
      auto merge_base = merge_base_for_branch(folder, *base);
      if (!merge_base) return std::unexpected(merge_base.error());
      revision = *merge_base;
    }
    // The wide context brings in up to 100000 unchanged lines on each side of a change, not just
    // the usual few.
    auto diff = run_git(folder, {"diff", "-U100000", revision, "--", p}, literal);
    if (!diff) return std::unexpected(diff.error());
    return cut_long_diff(*diff);
  }
  // Not tracked (or no commit yet): the whole file as new. git ends with 1 when they differ.
  // git would read it through a linked folder, so the file itself must lie inside the folder;
  // and a FIFO or device is never read.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::path(std::string(folder)) / p;
  auto kind = std::filesystem::symlink_status(full, ec).type();
  if (ec || kind == std::filesystem::file_type::not_found) return std::string();
  if (kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::symlink)
    return std::string();
  auto real_folder = std::filesystem::canonical(std::string(folder), ec);
  if (ec) return std::unexpected(ec.message());
  // Only the parent is resolved, so a path that is itself a link is judged by where it lies, not
  // by its target.
  auto real_parent = std::filesystem::canonical(full.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // Comparing by component makes "/w" a prefix of "/w/a" but not of "/w2". Reaching the end of
  // real_folder means the parent is that folder or lies below it.
  auto [f, q] =
      std::mismatch(real_folder.begin(), real_folder.end(), real_parent.begin(), real_parent.end());
  if (f != real_folder.end()) return std::unexpected(kPathOutsideFolder);
  process::Command cmd;
  cmd.argv = {"git", "diff", "--no-index", "--", "/dev/null", p};
  cmd.cwd = the_folder(folder);
  cmd.env_set = git_environment();
  cmd.in = process::Stdio::Null;
  auto out = process::run(cmd);
  if (!out) return std::unexpected(out.error());
  return cut_long_diff(text::utf8_lossy(out->out));
}

std::expected<std::string, std::string> file_diff_against_head(std::string_view folder,
                                                               std::string_view path) {
  return thread_diff_task(folder, path, std::nullopt);
}

}  // namespace pelko::git
