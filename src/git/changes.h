#pragma once
// The changed paths of a folder (the uncommitted work, or everything since the branch left a base
// branch) with their line counts, and the diff of one file. Every call blocks until git is done.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::git {

inline constexpr const char* kPathOutsideFolder = "This path is not inside the thread's folder.";
inline constexpr std::size_t kDiffCap = 400000;
// clang-format off
inline constexpr const char* kDiffCutNote = "\n\u2026 the rest of this diff is not shown (too large).\n";
// clang-format on
// Newlines are counted in at most this many bytes of a file.
inline constexpr std::size_t kLineCountCap = 16 * 1024 * 1024;

struct StatusEntry {
  std::string path;
  std::string status;  // "modified", "added", "deleted", "renamed" or "untracked"
  bool operator==(const StatusEntry&) const = default;
};

struct LineCount {
  std::string path;
  std::int64_t added = 0;
  std::int64_t removed = 0;
  bool operator==(const LineCount&) const = default;
};

struct ChangedFile {
  std::string path;
  std::string status;
  std::int64_t added = 0;
  std::int64_t removed = 0;
  bool operator==(const ChangedFile&) const = default;
};
PELKO_JSON_WRITER(ChangedFile, path, status, added, removed)

struct ThreadChanges {
  bool is_repo = false;
  std::string branch;
  std::vector<ChangedFile> files;
};
PELKO_JSON_WRITER(ThreadChanges, is_repo, branch, files)

OJson thread_changes_json(const ThreadChanges& changes);

// `git status --porcelain=v1 -z` records; a rename keeps its new path.
std::vector<StatusEntry> parse_porcelain_status(std::string_view text);
// `git diff --name-status -z` records; a rename keeps its new path.
std::vector<StatusEntry> parse_name_status(std::string_view text);
// `git diff --numstat -z` records; binary counts ("-") are 0.
std::vector<LineCount> parse_numstat(std::string_view text);

// Newline bytes in a regular file (a link, FIFO or device counts 0), read up to kLineCountCap.
std::int64_t count_file_lines(std::string_view folder, std::string_view path);

// Joins entries with their counts; an entry without counts gets 0 and 0, or, when untracked, the
// newlines of its file.
std::vector<ChangedFile> attach_line_counts(const std::vector<StatusEntry>& entries,
                                            const std::vector<LineCount>& counts,
                                            std::string_view folder);

std::expected<ThreadChanges, std::string> working_tree_changes(std::string_view folder);
std::expected<std::string, std::string> merge_base_for_branch(std::string_view folder,
                                                              std::string_view base);
// Without a base (none or empty): the uncommitted view; with one: the changes since the merge
// base of HEAD and that branch, plus untracked files.
std::expected<ThreadChanges, std::string> thread_changes_task(std::string_view folder,
                                                              std::optional<std::string> base);

// A relative path with no ".." component, so that it stays inside the folder.
bool path_stays_inside(std::string_view path);
std::string cut_long_diff(std::string_view text);
std::expected<std::string, std::string> thread_diff_task(std::string_view folder,
                                                         std::string_view path,
                                                         std::optional<std::string> base);
std::expected<std::string, std::string> file_diff_against_head(std::string_view folder,
                                                               std::string_view path);

}  // namespace pelko::git
