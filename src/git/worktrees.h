#pragma once
// A thread's own git worktree and branch under the worktrees root, and its removal. Both run git
// and block until it has finished: call them from the blocking pool or a blocking step.
#include <expected>
#include <string>
#include <string_view>

namespace pelko::git {

// clang-format off
inline constexpr const char* kProjectNotARepository = "This project is not a git repository, so the thread cannot have its own worktree.";
inline constexpr const char* kNoCommitYet = "This repository has no commit yet; a worktree needs one to start from.";
// clang-format on

struct ThreadWorktree {
  std::string path;    // <worktrees root>/<project folder name>/<name>
  std::string branch;  // "pelko/<name>"
  bool operator==(const ThreadWorktree&) const = default;
};

// The folder and branch name of a thread's worktree: the title's slug, "-", the id's first six
// ASCII letters and digits.
std::string worktree_name(std::string_view title, std::string_view thread_id);

// At most 40 lower-case ASCII letters, digits and single "-" from the title; "thread" when it
// yields nothing.
std::string worktree_title_slug(std::string_view title);

// The last component of the project folder's path; "project" when it has none.
std::string project_folder_name(std::string_view project_folder);

// Makes the worktree on a new branch from `base` (a name of list_branches) or, with an empty
// base, from HEAD.
std::expected<ThreadWorktree, std::string> create_thread_worktree(std::string_view project_folder,
                                                                  std::string_view worktrees_root,
                                                                  std::string_view title,
                                                                  std::string_view thread_id,
                                                                  std::string_view base);

// `git worktree remove --force <worktree>` in the project folder; the branch stays.
std::expected<void, std::string> remove_thread_worktree(std::string_view project_folder,
                                                        std::string_view worktree_path);

}  // namespace pelko::git
