#include "personas/personas.h"

#include <gtest/gtest.h>

#include "db/db_fixture.h"

namespace pelko::personas {
namespace {

TEST(CheckEffortLevel, PerProvider) {
  struct Case {
    const char* provider;
    const char* effort;
    bool ok;
  } cases[] = {
      {"codex", "", true},       {"codex", "none", true},      {"codex", "minimal", true},
      {"codex", "ultra", true},  {"codex", "max", true},       {"codex", "High", false},
      {"claude", "", true},      {"claude", "xhigh", true},    {"claude", "max", true},
      {"claude", "none", false}, {"claude", "minimal", false}, {"claude", "ultra", false},
      {"other", "low", true},    {"other", "bogus", false},
  };
  for (const auto& c : cases) {
    auto r = check_effort_level(c.provider, c.effort);
    EXPECT_EQ(r.has_value(), c.ok) << c.provider << "/" << c.effort;
    if (!r) EXPECT_EQ(r.error(), "Unknown effort level for this provider.");
  }
}

using LoadAgent = db::testing::StoreTest;

TEST_F(LoadAgent, FindsPersonaOrSaysItIsGone) {
  sql("INSERT INTO personas (id, name, provider, access, created_at, suggestions, effort) "
      "VALUES ('a', 'Ann', 'claude', 'edit', 4, '[\"go\"]', 'high')");
  auto p = load_agent(*db_, "a");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->name, "Ann");
  EXPECT_EQ(p->effort, "high");
  EXPECT_EQ(p->suggestions, std::vector<std::string>{"go"});
  auto gone = load_agent(*db_, "b");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "This agent no longer exists.");
}

}  // namespace
}  // namespace pelko::personas
