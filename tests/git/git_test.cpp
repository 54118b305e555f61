#include "git/git.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "git/git_fixture.h"
#include "platform/process.h"

namespace pelko::git {
namespace {

using pelko::testing::git_in;
using pelko::testing::init_repo;
using pelko::testing::TempFolder;
namespace fs = std::filesystem;

TEST(RunGit, SuccessKeepsOutputUntrimmed) {
  TempFolder tmp;
  init_repo(tmp.path());
  auto out = run_git(tmp.path().string(), kIsInsideWorkTree);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "true\n");
}

TEST(RunGit, FailureTexts) {
  TempFolder tmp;
  // git's own message, trimmed.
  auto not_repo = run_git(tmp.path().string(), kCurrentBranch);
  ASSERT_FALSE(not_repo);
  EXPECT_TRUE(not_repo.error().starts_with("fatal: not a git repository")) << not_repo.error();
  EXPECT_FALSE(not_repo.error().ends_with("\n"));

  // A silent failure names the first argument.
  init_repo(tmp.path() / "r");
  auto silent = run_git((tmp.path() / "r").string(), kOriginUrl);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "git config failed");

  // A missing folder cannot be entered.
  auto missing = run_git((tmp.path() / "gone").string(), kCurrentBranch);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "git could not be started: No such file or directory");
}

TEST(RunGit, MissingGitProgramIsAStartFailure) {
  TempFolder tmp;
  pelko::testing::ScopedEnv path("PATH", tmp.path().string());
  auto out = run_git(tmp.path().string(), kCurrentBranch);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "git could not be started: No such file or directory");
}

TEST(RunGit, NeverPromptsAndReadsNoInput) {
  TempFolder tmp;
  init_repo(tmp.path());
  auto prompt = run_git(tmp.path().string(),
                        {"-c", "alias.env=!printenv GIT_TERMINAL_PROMPT; cat; echo eof", "env"});
  ASSERT_TRUE(prompt) << prompt.error();
  EXPECT_EQ(*prompt, "0\neof\n");
}

// git's messages are parsed, so they come in English whatever the person's locale; the other
// categories keep the person's locale.
TEST(RunGit, MessagesComeInEnglishUnderAnyLocale) {
  TempFolder tmp;
  auto installed = [](const std::string& name) {
    process::Command c;
    c.argv = {"locale", "-a"};
    auto out = process::run(c);
    return out && ("\n" + out->out).find("\n" + name + "\n") != std::string::npos;
  };
  struct Case {
    std::optional<std::string> all, language, lang;
  };
  std::vector<Case> cases = {{std::nullopt, "de", "C.UTF-8"}, {std::nullopt, "fr:de", "C.UTF-8"}};
  for (const char* german : {"de_DE.utf8", "de_DE.UTF-8"}) {
    if (installed(german)) cases.push_back({german, "de", german});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.all.value_or("-") + " " + c.language.value_or("-"));
    pelko::testing::ScopedEnv all("LC_ALL", c.all);
    pelko::testing::ScopedEnv language("LANGUAGE", c.language);
    pelko::testing::ScopedEnv lang("LANG", c.lang);
    auto out = run_git(tmp.path().string(), kCurrentBranch);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with("fatal: not a git repository")) << out.error();
  }

  init_repo(tmp.path() / "r");
  const std::vector<std::string> show = {
      "-c", "alias.env=!printenv LC_MESSAGES LC_CTYPE LC_TIME LANG; echo \"[$LC_ALL$LANGUAGE]\"",
      "env"};
  {
    pelko::testing::ScopedEnv all("LC_ALL", std::nullopt);
    pelko::testing::ScopedEnv ctype("LC_CTYPE", "fr_FR.UTF-8");
    pelko::testing::ScopedEnv time("LC_TIME", "en_GB.UTF-8");
    pelko::testing::ScopedEnv lang("LANG", "de_DE.UTF-8");
    auto env = run_git((tmp.path() / "r").string(), show);
    ASSERT_TRUE(env) << env.error();
    EXPECT_EQ(*env, "C\nfr_FR.UTF-8\nen_GB.UTF-8\nde_DE.UTF-8\n[]\n");
  }
  {
    // LC_ALL would override LC_MESSAGES: its value goes to every other category instead.
    pelko::testing::ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    pelko::testing::ScopedEnv language("LANGUAGE", "de");
    pelko::testing::ScopedEnv ctype("LC_CTYPE", "fr_FR.UTF-8");
    auto env = run_git((tmp.path() / "r").string(), show);
    ASSERT_TRUE(env) << env.error();
    EXPECT_EQ(*env, "C\nde_DE.UTF-8\nde_DE.UTF-8\nde_DE.UTF-8\n[]\n");
  }
}

TEST(RunGit, InvalidUtf8ArrivesReplaced) {
  TempFolder tmp;
  init_repo(tmp.path());
  pelko::testing::write_text(tmp.path() / "a\xff.txt", "x");
  git_in(tmp.path(), {"add", "."});
  auto out = run_git(tmp.path().string(), {"-c", "core.quotePath=false", "ls-files"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "README\na\xEF\xBF\xBD.txt\n");
}

TEST(RepositoryPath, OfAddresses) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://gitlab.example/group/project.git", "group/project"},
      {"git@gitlab.example:group/project.git", "group/project"},
      {"ssh://git@gitlab.example:2222/group/sub/project/", "group/sub/project"},
      {"https://gitlab.example/group/project.git/", "group/project"},
      {"  https://gitlab.example/group/project.git.git \n", "group/project"},
      {"https://user:pw@gitlab.example:8443//group/project//", "group/project"},
      {"https://gitlab.example/project.git", std::nullopt},
      {"https://gitlab.example", std::nullopt},
      {"/srv/repos/project", std::nullopt},
      {"https://gitlab.example/group/my project.git", std::nullopt},
      {"git@gitlab.example:group/pro ject", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [address, want] : cases) {
    EXPECT_EQ(repository_path_of_address(address), want) << address;
  }
}

TEST(RepositoryPath, OfAFoldersOrigin) {
  TempFolder tmp;
  init_repo(tmp.path() / "a", "https://gitlab.example/Group/App.git/");
  init_repo(tmp.path() / "b");
  EXPECT_EQ(folder_origin_address((tmp.path() / "a").string()), "Group/App");
  EXPECT_EQ(folder_origin_address((tmp.path() / "b").string()), std::nullopt);
  EXPECT_EQ(folder_origin_address((tmp.path() / "none").string()), std::nullopt);
}

TEST(WorkTree, WhatCountsAsOne) {
  TempFolder tmp;
  init_repo(tmp.path() / "repo");
  fs::create_directories(tmp.path() / "plain");
  pelko::testing::write_text(tmp.path() / "file", "x");
  fs::create_directory_symlink(tmp.path() / "repo", tmp.path() / "link");
  EXPECT_TRUE(is_git_work_tree((tmp.path() / "repo").string()));
  EXPECT_TRUE(is_git_work_tree((tmp.path() / "link").string()));
  EXPECT_FALSE(is_git_work_tree((tmp.path() / "repo" / ".git").string()));
  EXPECT_FALSE(is_git_work_tree((tmp.path() / "plain").string()));
  EXPECT_FALSE(is_git_work_tree((tmp.path() / "file").string()));
  EXPECT_FALSE(is_git_work_tree((tmp.path() / "missing").string()));
}

TEST(Branches, CurrentBranchName) {
  TempFolder tmp;
  fs::create_directories(tmp.path() / "empty");
  git_in(tmp.path() / "empty", {"init", "-q"});
  EXPECT_EQ(current_branch_name((tmp.path() / "empty").string()), "");
  EXPECT_TRUE(list_branches((tmp.path() / "empty").string()).empty());

  init_repo(tmp.path() / "r");
  EXPECT_EQ(current_branch_name((tmp.path() / "r").string()), "main");
  git_in(tmp.path() / "r", {"checkout", "-q", "--detach"});
  EXPECT_EQ(current_branch_name((tmp.path() / "r").string()), "HEAD");
  EXPECT_EQ(current_branch_name((tmp.path() / "plain").string()), "");
}

class BranchList : public ::testing::Test {
 protected:
  void SetUp() override {
    up_ = tmp_.path() / "up";
    init_repo(up_);
    git_in(up_, {"branch", "feature"});
    git_in(up_, {"branch", "shared"});
    git_in(tmp_.path(), {"clone", "-q", up_.string(), "down"});
    down_ = tmp_.path() / "down";
    // Local branches with distinct commit dates: "newer" is the most recent.
    git_in(down_, {"checkout", "-q", "-b", "shared", "origin/shared"});
    git_in(down_, {"checkout", "-q", "-b", "newer"});
    git_in(down_, {"commit", "-q", "--allow-empty", "-m", "n"}, "2024-03-01T00:00:00Z");
    git_in(down_, {"checkout", "-q", "main"});
  }
  TempFolder tmp_;
  fs::path up_, down_;
};

TEST_F(BranchList, LocalFirstCurrentInFrontThenOriginOnly) {
  auto branches = list_branches(down_.string());
  // Local by date (newer first, then equal dates by name), main moved to the front;
  // origin/main and origin/shared are dropped since local branches have those names.
  EXPECT_EQ(branches, (std::vector<std::string>{"main", "newer", "shared", "origin/feature"}));
}

TEST_F(BranchList, DetachedHeadKeepsGitsOrder) {
  git_in(down_, {"checkout", "-q", "--detach", "newer"});
  auto branches = list_branches(down_.string());
  EXPECT_EQ(branches, (std::vector<std::string>{"newer", "main", "shared", "origin/feature"}));
}

TEST_F(BranchList, RefNamesSkipHeadAndFailures) {
  auto remotes = for_each_ref_names(down_.string(), "refs/remotes/origin");
  EXPECT_EQ(remotes, (std::vector<std::string>{"origin/feature", "origin/main", "origin/shared"}));
  EXPECT_TRUE(for_each_ref_names((tmp_.path() / "missing").string(), "refs/heads").empty());
}

}  // namespace
}  // namespace pelko::git
