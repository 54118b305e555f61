// A review of a skill whose git remote takes the connection and never answers: it ends with a
// sentence after about half a minute, not after the five minutes of curl's own connect limit.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include "platform/fd.h"
#include "skill_support.h"
#include "skills/skill_review.h"

namespace pelko::skills {
namespace {

using StalledRemote = pelko::testing::TempHome;

TEST_F(StalledRemote, EndsAReviewWithASentenceAtTheStallLimit) {
  // Connections complete in the listener's backlog; nothing ever reads or answers them.
  fd::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener.get(), 16), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);

  const auto start = std::chrono::steady_clock::now();
  auto review = fetch_skill("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/s.git",
                            skill_scratch_dir());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(review);
  EXPECT_EQ(review.error(), "The repository could not be fetched: the remote stopped answering.");
  EXPECT_GE(took, kStalledCloneLimit - std::chrono::seconds(1));
  EXPECT_LT(took, kStalledCloneLimit + std::chrono::seconds(15));
}

}  // namespace
}  // namespace pelko::skills
