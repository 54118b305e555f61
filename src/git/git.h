#pragma once
// Running `git` in a folder and the small read-only repository queries built on it. git always
// runs with an explicit argument list, no shell, an empty standard input and
// GIT_TERMINAL_PROMPT=0; its output is read as UTF-8 with invalid sequences replaced. Every call
// blocks until git has exited, so asynchronous callers run these on the blocking pool.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::git {

// git's standard output (untrimmed), or one failure text.
using GitOutcome = std::expected<std::string, std::string>;

inline constexpr const char* kGitStalled = "The remote stopped answering; git was stopped.";

// The fixed argument lists (after the program name).
inline const std::vector<std::string> kIsInsideWorkTree = {"rev-parse", "--is-inside-work-tree"};
inline const std::vector<std::string> kCurrentBranch = {"rev-parse", "--abbrev-ref", "HEAD"};
inline const std::vector<std::string> kOriginUrl = {"config", "--get", "remote.origin.url"};
inline const std::vector<std::string> kVerifyHead = {"rev-parse", "--verify", "HEAD"};
inline const std::vector<std::string> kStatusAllFiles = {"status", "--porcelain=v1", "-z",
                                                         "--untracked-files=all"};
inline const std::vector<std::string> kDiffNumstat = {"diff", "HEAD", "--numstat", "-z"};
inline const std::vector<std::string> kAddAll = {"add", "-A"};
inline const std::vector<std::string> kStatusPorcelainV1 = {"status", "--porcelain=v1"};
inline const std::vector<std::string> kShortHead = {"rev-parse", "--short", "HEAD"};
inline const std::vector<std::string> kOriginDefaultBranch = {"symbolic-ref", "--short",
                                                              "refs/remotes/origin/HEAD"};
inline const std::vector<std::string> kUnpushedCount = {"rev-list", "--count", "HEAD", "--not",
                                                        "--remotes=origin"};
inline const std::vector<std::string> kStatusPorcelain = {"status", "--porcelain"};
inline const std::vector<std::string> kGlobalUserName = {"config", "--global", "user.name"};

// The environment pairs every git process gets on top of ours: no credential prompt, and messages
// in the C locale (which the program parses) with the person's locale for everything else.
std::vector<std::pair<std::string, std::string>> git_environment();

// Runs git with exactly these arguments in `folder`. Failures: "git could not be started: {}",
// git's trimmed standard error, or "git {first argument} failed" when that is empty.
GitOutcome run_git(std::string_view folder, const std::vector<std::string>& arguments);
// The same with further environment pairs on top of git_environment(). With a stall limit, git
// is ended when none of its processes does anything for that long (a remote that never
// answers), with kGitStalled.
GitOutcome run_git(std::string_view folder, const std::vector<std::string>& arguments,
                   const std::vector<std::pair<std::string, std::string>>& extra_env,
                   std::chrono::milliseconds stall_limit = {});

// The repository path (group/project) of a remote address, none when it has no such path.
std::optional<std::string> repository_path_of_address(std::string_view address);

// The repository path of the folder's origin remote; none on any failure.
std::optional<std::string> folder_origin_address(std::string_view folder);

bool is_git_work_tree(std::string_view folder);

// The checked-out branch ("HEAD" when detached); empty when it cannot be told.
std::string current_branch_name(std::string_view folder);

// Short names of the refs under `prefix`, newest committer date first; empty on failure.
std::vector<std::string> for_each_ref_names(std::string_view folder, std::string_view prefix);

// Local branches (the current one first), then branches only on origin as "origin/<name>".
std::vector<std::string> list_branches(std::string_view folder);

}  // namespace pelko::git
