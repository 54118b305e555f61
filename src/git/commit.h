#pragma once
// Committing everything that changed in a folder (tracked, untracked and deleted files) with one
// message. Blocks until git is done.
#include <expected>
#include <string>
#include <string_view>

namespace pelko::git {

inline constexpr const char* kWriteCommitMessage = "Write a commit message first.";
inline constexpr const char* kNotARepository = "This folder is not a git repository.";
inline constexpr const char* kNothingToCommit = "There is nothing to commit.";

// The new commit's abbreviated hash; empty when the commit was made but its hash cannot be read.
std::expected<std::string, std::string> commit_thread_changes(std::string_view folder,
                                                              std::string_view message);

}  // namespace pelko::git
