#pragma once
// Real git repositories in a temporary folder, made with the `git` program itself.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "platform/process.h"

namespace pelko::testing {

// Runs git in `dir` with a fixed identity and dates; fails the test when git fails.
inline std::string git_in(const std::filesystem::path& dir, std::vector<std::string> args,
                          const std::string& date = "2024-01-01T00:00:00Z") {
  process::Command c;
  c.argv = {"git",
            "-c",
            "user.name=Pelko Test",
            "-c",
            "user.email=test@pelko.invalid",
            "-c",
            "init.defaultBranch=main",
            "-c",
            "commit.gpgsign=false"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.cwd = dir;
  c.env_set = {{"GIT_AUTHOR_DATE", date},
               {"GIT_COMMITTER_DATE", date},
               {"GIT_CONFIG_GLOBAL", "/dev/null"},
               {"GIT_CONFIG_NOSYSTEM", "1"}};
  auto out = process::run(c);
  EXPECT_TRUE(out) << out.error();
  if (!out) return {};
  EXPECT_TRUE(out->status.success()) << "git failed: " << out->err;
  return out->out;
}

// A new repository at `dir` (created) with one commit on main.
inline void init_repo(const std::filesystem::path& dir, const std::string& origin = {}) {
  std::filesystem::create_directories(dir);
  git_in(dir, {"init", "-q"});
  write_text(dir / "README", "hello\n");
  git_in(dir, {"add", "README"});
  git_in(dir, {"commit", "-q", "-m", "first"});
  if (!origin.empty()) git_in(dir, {"remote", "add", "origin", origin});
}

}  // namespace pelko::testing
