#include "git/commit.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "git/git.h"
#include "git/git_fixture.h"

namespace pelko::git {
namespace {

using pelko::testing::git_in;
using pelko::testing::init_repo;
using pelko::testing::ScopedEnv;
using pelko::testing::TempFolder;
using pelko::testing::write_text;
namespace fs = std::filesystem;

// git as commit_thread_changes runs it, with an identity from the environment only.
class Commit : public ::testing::Test {
 protected:
  ScopedEnv global{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ScopedEnv system{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv author{"GIT_AUTHOR_NAME", "Pelko Test"};
  ScopedEnv author_mail{"GIT_AUTHOR_EMAIL", "test@pelko.invalid"};
  ScopedEnv committer{"GIT_COMMITTER_NAME", "Pelko Test"};
  ScopedEnv committer_mail{"GIT_COMMITTER_EMAIL", "test@pelko.invalid"};
  TempFolder tmp;
  fs::path repo = tmp.path() / "r";
  void SetUp() override { init_repo(repo); }
};

TEST_F(Commit, StagesEverythingAndAnswersTheShortHash) {
  write_text(repo / "new.txt", "n\n");
  fs::remove(repo / "README");
  auto hash = commit_thread_changes(repo.string(), "  Add new\n\nbody\n  ");
  ASSERT_TRUE(hash) << hash.error();
  EXPECT_EQ(*hash, git_in(repo, {"rev-parse", "--short", "HEAD"}).substr(0, hash->size()));
  EXPECT_EQ(hash->find('\n'), std::string::npos);
  EXPECT_EQ(git_in(repo, {"log", "-1", "--format=%B"}), "Add new\n\nbody\n\n");
  EXPECT_EQ(git_in(repo, {"status", "--porcelain"}), "");
  EXPECT_EQ(git_in(repo, {"ls-files"}), "new.txt\n");
}

TEST_F(Commit, RefusalsInOrder) {
  EXPECT_EQ(commit_thread_changes(repo.string(), " \n\t").error(), kWriteCommitMessage);
  EXPECT_EQ(commit_thread_changes(tmp.path().string(), "").error(), kWriteCommitMessage);
  EXPECT_EQ(commit_thread_changes(tmp.path().string(), "x").error(),
            "This folder is not a git repository.");
  EXPECT_EQ(commit_thread_changes(repo.string(), "x").error(), kNothingToCommit);
  EXPECT_EQ(git_in(repo, {"rev-list", "--count", "HEAD"}), "1\n");
}

TEST_F(Commit, AFailingHookGivesGitsText) {
  write_text(repo / ".git/hooks/pre-commit", "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n");
  fs::permissions(repo / ".git/hooks/pre-commit", fs::perms::owner_all);
  write_text(repo / "x", "x");
  auto hash = commit_thread_changes(repo.string(), "x");
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error(), "hook says no");
}

TEST_F(Commit, ACommitWhoseHashCannotBeReadIsDone) {
  // The hook runs after the commit is made and leaves HEAD unreadable.
  write_text(repo / ".git/hooks/post-commit", "#!/bin/sh\necho garbage > .git/HEAD\n");
  fs::permissions(repo / ".git/hooks/post-commit", fs::perms::owner_all);
  write_text(repo / "x", "x");
  auto hash = commit_thread_changes(repo.string(), "made");
  ASSERT_TRUE(hash) << hash.error();
  EXPECT_EQ(*hash, "");
  write_text(repo / ".git/HEAD", "ref: refs/heads/main\n");
  EXPECT_EQ(git_in(repo, {"log", "-1", "--format=%s"}), "made\n");
}

}  // namespace
}  // namespace pelko::git
