#include "git/worktrees.h"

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
using pelko::testing::TempFolder;
namespace fs = std::filesystem;

constexpr const char* kId = "3f2a9c1e-0000-4000-8000-000000000000";

TEST(WorktreeNames, SlugsShortIdsAndFolderNames) {
  struct Case {
    std::string title;
    std::string slug;
  };
  const std::string sixty(60, 'a');
  const std::string dash_at_40 = std::string(39, 'b') + " and more";
  for (const Case& c : std::initializer_list<Case>{
           {"Fix the login form", "fix-the-login-form"},
           {"   Fix: the API!", "fix-the-api"},
           {"!!! ??? ...", "thread"},
           {"Привет мир", "thread"},
           {"", "thread"},
           {"Ünïcode Name 2", "n-code-name-2"},
           {sixty, std::string(40, 'a')},
           {dash_at_40, std::string(39, 'b')},
       }) {
    EXPECT_EQ(worktree_title_slug(c.title), c.slug) << c.title;
  }
  EXPECT_EQ(worktree_name("Fix the login form", kId), "fix-the-login-form-3f2a9c");
  EXPECT_EQ(worktree_name("x", "a-b_C"), "x-abC");
  EXPECT_EQ(project_folder_name("/home/me/alpha"), "alpha");
  EXPECT_EQ(project_folder_name("/home/me/alpha/"), "alpha");
  EXPECT_EQ(project_folder_name("/"), "project");
}

class Worktrees : public ::testing::Test {
 protected:
  void SetUp() override { init_repo(repo_); }

  std::string repo() const { return repo_.string(); }
  std::string root() const { return (tmp_.path() / "worktrees").string(); }

  TempFolder tmp_;
  fs::path repo_ = tmp_.path() / "alpha";
};

TEST_F(Worktrees, CreatesABranchedWorktreeFromHeadAndRemovesIt) {
  auto made = create_thread_worktree(repo(), root(), "Fix the login form", kId, "");
  ASSERT_TRUE(made) << made.error();
  const std::string expected = (fs::path(root()) / "alpha" / "fix-the-login-form-3f2a9c").string();
  EXPECT_EQ(*made, (ThreadWorktree{expected, "pelko/fix-the-login-form-3f2a9c"}));
  EXPECT_TRUE(fs::exists(fs::path(expected) / "README"));
  EXPECT_EQ(current_branch_name(expected), "pelko/fix-the-login-form-3f2a9c");

  // Uncommitted work does not stop the removal; the branch stays.
  pelko::testing::write_text(fs::path(expected) / "draft.txt", "draft\n");
  auto removed = remove_thread_worktree(repo(), made->path);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(expected));
  EXPECT_NE(git_in(repo_, {"branch", "--list", "pelko/fix-the-login-form-3f2a9c"}), "");

  auto again = remove_thread_worktree(repo(), made->path);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("is not a working tree"), std::string::npos) << again.error();
}

TEST_F(Worktrees, StartsFromAGivenBranchOnlyWhenItIsListed) {
  // A branch only on origin is named origin/<name>.
  TempFolder other;
  fs::path clone = other.path() / "clone";
  git_in(other.path(), {"clone", "-q", repo(), clone.string()});
  git_in(repo_, {"checkout", "-q", "-b", "feature"});
  pelko::testing::write_text(repo_ / "f.txt", "f\n");
  git_in(repo_, {"add", "f.txt"});
  git_in(repo_, {"commit", "-q", "-m", "feature"});
  git_in(clone, {"fetch", "-q", "origin"});

  auto refused = create_thread_worktree(clone.string(), root(), "T", kId, "feature");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "There is no branch feature to start from in this repository.");

  auto made = create_thread_worktree(clone.string(), root(), "T", kId, "origin/feature");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path, (fs::path(root()) / "clone" / "t-3f2a9c").string());
  EXPECT_TRUE(fs::exists(fs::path(made->path) / "f.txt"));
  EXPECT_EQ(current_branch_name(made->path), "pelko/t-3f2a9c");
}

TEST_F(Worktrees, RefusalsBeforeAnythingIsMade) {
  TempFolder plain;
  auto not_repo = create_thread_worktree(plain.path().string(), root(), "T", kId, "");
  ASSERT_FALSE(not_repo);
  // The sentence itself: a constant of the same name elsewhere must not stand in for it.
  EXPECT_EQ(not_repo.error(),
            "This project is not a git repository, so the thread cannot have its own worktree.");
  EXPECT_EQ(not_repo.error(), kProjectNotARepository);
  auto missing = create_thread_worktree((plain.path() / "gone").string(), root(), "T", kId, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kProjectNotARepository);

  fs::path empty = plain.path() / "empty";
  fs::create_directories(empty);
  git_in(empty, {"init", "-q"});
  auto no_commit = create_thread_worktree(empty.string(), root(), "T", kId, "");
  ASSERT_FALSE(no_commit);
  EXPECT_EQ(no_commit.error(), kNoCommitYet);
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(Worktrees, SameNameTwiceFailsWithGitsMessage) {
  ASSERT_TRUE(create_thread_worktree(repo(), root(), "Same", kId, ""));
  auto second = create_thread_worktree(repo(), root(), "Same", kId, "");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("already exists"), std::string::npos) << second.error();
  // A different id gives a different folder and branch.
  EXPECT_TRUE(create_thread_worktree(repo(), root(), "Same", "abcdef12-x", ""));
}

TEST_F(Worktrees, ParentFolderThatCannotBeMadeIsTheSystemsText) {
  pelko::testing::write_text(tmp_.path() / "blocker", "x");
  auto made =
      create_thread_worktree(repo(), (tmp_.path() / "blocker" / "wt").string(), "T", kId, "");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Not a directory");
}

}  // namespace
}  // namespace pelko::git
