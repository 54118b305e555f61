// A review of a skill whose git remote takes the connection and never answers: it ends with a
// sentence after about half a minute, not after the five minutes of curl's own connect limit.
#include <chrono>

#include "skill_support.h"
#include "skills/skill_review.h"
#include "support/silent_server.h"

namespace pelko::skills {
namespace {

using StalledRemote = pelko::testing::TempHome;

TEST_F(StalledRemote, EndsAReviewWithASentenceAtTheStallLimit) {
  pelko::testing::SilentServer remote;

  const auto start = std::chrono::steady_clock::now();
  auto review = fetch_skill("https://127.0.0.1:" + std::to_string(remote.port()) + "/s.git",
                            skill_scratch_dir());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(review);
  EXPECT_EQ(review.error(), "The repository could not be fetched: the remote stopped answering.");
  EXPECT_GE(took, kStalledCloneLimit - std::chrono::seconds(1));
  EXPECT_LT(took, kStalledCloneLimit + std::chrono::seconds(15));
}

}  // namespace
}  // namespace pelko::skills
