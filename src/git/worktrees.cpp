/*
 * Creates and removes a git worktree per thread. A title and thread id are reduced to one short
 * ASCII name, which serves as both the folder name and the last part of the branch name. Creation
 * checks the repository and base first, makes the parent folder, and only then lets git add the
 * worktree, so a request refused by those checks leaves nothing on disk.
 */
#include "git/worktrees.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "git/git.h"
#include "platform/text.h"

namespace pelko::git {

namespace {

// Bounds the slug alone; with "-" and the id part a worktree name reaches at most 47 bytes.
constexpr std::size_t kMaxSlug = 40;
constexpr std::size_t kShortId = 6;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string worktree_title_slug(std::string_view title) {
  std::string slug;
  const std::string valid = text::utf8_lossy(title);
  for (std::size_t pos = 0; pos < valid.size();) {
    char32_t c = text::next_char(valid, pos);
    // The range is tested before the cast, which would otherwise turn U+0141 into "A".
    if (c < 0x80 && is_ascii_alnum(static_cast<char>(c))) {
      slug.push_back(text::ascii_lower(static_cast<char>(c)));
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
    if (slug.size() >= kMaxSlug) break;
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  while (!slug.empty() && slug.front() == '-') slug.erase(slug.begin());
  return slug.empty() ? std::string("thread") : slug;
}

std::string worktree_name(std::string_view title, std::string_view thread_id) {
  std::string short_id;
  for (char c : thread_id) {
    if (short_id.size() == kShortId) break;
    if (is_ascii_alnum(c)) short_id.push_back(c);
  }
  return worktree_title_slug(title) + "-" + short_id;
}

std::string project_folder_name(std::string_view project_folder) {
  std::string_view p = project_folder;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::filesystem::path name = std::filesystem::path(std::string(p)).filename();
  // ".." would place the worktree outside the worktrees root, and the root folder "/" has no last
  // component at all.
  if (name.empty() || name == "." || name == "..") return "project";
  return text::utf8_lossy(name.native());
}

std::expected<ThreadWorktree, std::string> create_thread_worktree(std::string_view project_folder,
                                                                  std::string_view worktrees_root,
                                                                  std::string_view title,
                                                                  std::string_view thread_id,
                                                                  std::string_view base) {
  if (!is_git_work_tree(project_folder))
    return std::unexpected(std::string(kProjectNotARepository));
  if (!run_git(project_folder, kVerifyHead)) return std::unexpected(std::string(kNoCommitYet));
  if (!base.empty()) {
    auto branches = list_branches(project_folder);
    // Only an exact branch name passes, so neither an option nor an expression such as "main~2"
    // reaches git as the base.
    if (std::find(branches.begin(), branches.end(), base) == branches.end()) {
      return std::unexpected(
          fmt::format("There is no branch {} to start from in this repository.", base));
    }
  }

  // Title "Fix login" and id "ab12-cd34" give "fix-login-ab12cd", on branch
  // "pelko/fix-login-ab12cd".
  const std::string name = worktree_name(title, thread_id);
  const std::filesystem::path parent =
      std::filesystem::path(std::string(worktrees_root)) / project_folder_name(project_folder);
  const std::filesystem::path path = parent / name;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(ec.message());

  // For "main" this is "main^{commit}": a commit rather than a ref, so git does not make the base
  // the new branch's upstream.
  const std::string start = base.empty() ? std::string("HEAD") : fmt::format("{}^{{commit}}", base);
  ThreadWorktree worktree{text::utf8_lossy(path.native()), "pelko/" + name};
  auto added =
      run_git(project_folder, {"worktree", "add", "-b", worktree.branch, path.string(), start});
  if (!added) return std::unexpected(added.error());
  return worktree;
}

std::expected<void, std::string> remove_thread_worktree(std::string_view project_folder,
                                                        std::string_view worktree_path) {
  // Without --force git refuses a worktree that has modified or untracked files; with it those
  // changes are lost.
  auto removed =
      run_git(project_folder, {"worktree", "remove", "--force", std::string(worktree_path)});
  if (!removed) return std::unexpected(removed.error());
  return {};
}

}  // namespace pelko::git
