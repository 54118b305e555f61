#include "git/commit.h"

#include "git/git.h"
#include "platform/text.h"

namespace pelko::git {

std::expected<std::string, std::string> commit_thread_changes(std::string_view folder,
                                                              std::string_view message) {
  std::string trimmed(text::trim(message));
  if (trimmed.empty()) return std::unexpected(kWriteCommitMessage);
  if (!is_git_work_tree(folder)) return std::unexpected(kNotARepository);
  if (auto added = run_git(folder, kAddAll); !added) return std::unexpected(added.error());
  auto status = run_git(folder, kStatusPorcelainV1);
  if (!status) return std::unexpected(status.error());
  if (text::trim(*status).empty()) return std::unexpected(kNothingToCommit);
  if (auto done = run_git(folder, {"commit", "-q", "-m", trimmed}); !done)
    return std::unexpected(done.error());
  // The commit exists from here on; a hash that cannot be read must not turn it into a failure.
  auto hash = run_git(folder, kShortHead);
  if (!hash) return std::string();
  return std::string(text::trim(*hash));
}

}  // namespace pelko::git
