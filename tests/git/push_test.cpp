#include "git/push.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "git/git_fixture.h"

namespace pelko::git {
namespace {

TEST(MergeRequestUrl, HostPathAndEncodedBranch) {
  struct Case {
    const char* address;
    const char* branch;
    std::optional<std::string> want;
  };
  const std::string q = "/-/merge_requests/new?merge_request%5Bsource_branch%5D=";
  const std::vector<Case> cases = {
      {"https://gitlab.example/group/project.git", "topic",
       "https://gitlab.example/group/project" + q + "topic"},
      {"  ssh://git@gitlab.example:2222/group/sub/project/  ", "feature/login fix",
       "https://gitlab.example/group/sub/project" + q + "feature%2Flogin%20fix"},
      {"git@gitlab.example:group/project.git", "a.b_c~d-e",
       "https://gitlab.example/group/project" + q + "a.b_c~d-e"},
      {"https://user:secret@gitlab.example:8443/group/project", "\u00e9",
       "https://gitlab.example/group/project" + q + "%C3%A9"},
      {"http://gitlab.example/group/project.git", "x",
       "https://gitlab.example/group/project" + q + "x"},
      {"git://gitlab.example/group/project.git", "x", std::nullopt},
      {"HTTPS://gitlab.example/group/project.git", "x", std::nullopt},
      {"/srv/repos/group/project", "x", std::nullopt},
      {"https://gitlab.example/project.git", "x", std::nullopt},
      {"https:///group/project", "x", std::nullopt},
      {"@:group/project", "x", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(merge_request_url(c.address, c.branch), c.want) << c.address;
}

TEST(PublishStateJson, KeysInOrderAndNulls) {
  PublishState s;
  s.branch = "topic";
  s.remote = true;
  s.ahead = -1;
  s.target = "main";
  EXPECT_EQ(
      dump(publish_state_json(s)),
      R"({"branch":"topic","remote":true,"pushed":false,"ahead":-1,"merge_request_url":null,"refused":null,"target":"main"})");
  s.refused = refusal_text("main");
  EXPECT_EQ(*s.refused,
            "This thread works on main: push it from your terminal, or start a thread with its own "
            "branch.");
}

TEST(BranchPublishState, OriginsDefaultBranchIsRefusedOnlyWhenRecorded) {
  pelko::testing::TempFolder tmp;
  const auto origin = tmp.path() / "origin.git";
  const auto work = tmp.path() / "work";
  pelko::testing::init_repo(tmp.path() / "seed");
  pelko::testing::git_in(tmp.path(), {"clone", "-q", "--bare", "seed", origin.string()});
  pelko::testing::git_in(tmp.path(), {"clone", "-q", origin.string(), work.string()});
  pelko::testing::git_in(work, {"checkout", "-q", "-b", "develop"});
  pelko::testing::git_in(work, {"push", "-q", "origin", "develop"});
  pelko::testing::git_in(work, {"commit", "-q", "--allow-empty", "-m", "ahead"});
  pelko::testing::git_in(work, {"remote", "set-head", "origin", "-d"});

  PublishState free = branch_publish_state(work.string());
  EXPECT_EQ(free.branch, "develop");
  EXPECT_TRUE(free.remote);
  EXPECT_TRUE(free.pushed);
  EXPECT_EQ(free.ahead, 1);
  EXPECT_EQ(free.target, std::nullopt);
  EXPECT_EQ(free.refused, std::nullopt);
  EXPECT_EQ(free.merge_request_url, std::nullopt);  // a local origin has no host

  pelko::testing::git_in(
      work, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/develop"});
  PublishState refused = branch_publish_state(work.string());
  EXPECT_EQ(refused.target, "develop");
  EXPECT_EQ(refused.refused, refusal_text("develop"));
  auto push = push_thread_branch(work.string());
  ASSERT_FALSE(push);
  EXPECT_EQ(push.error(), refusal_text("develop"));
}

}  // namespace
}  // namespace pelko::git
