// What a start of the built pelko-ipc tidies: a skill an update killed half-way left aside is put
// back, and review clones of an earlier run that are old go while young ones stay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/json.h"
#include "skill_support.h"

namespace {

namespace fs = std::filesystem;
using pelko::Json;
using pelko::testing::quoted;
using pelko::testing::read_text;
using pelko::testing::write_text;

const fs::path kIpc = fs::path(PELKO_BINARY_DIR) / "pelko-ipc";

class SkillsAtStart : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("pelko-skills-start-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* d : {"data", "home/.claude", "home/.codex", "tmp"})
      fs::create_directories(root_ / d);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The answers of the commands, one JSON value a line, through one run of pelko-ipc.
  std::vector<Json> run(const std::string& lines) {
    write_text(root_ / "input.jsonl", lines);
    const std::string cmd = "env -i PATH=/usr/bin:/bin HOME=" + quoted(root_ / "home") +
                            " XDG_DATA_HOME=" + quoted(root_ / "data") +
                            " TMPDIR=" + quoted(root_ / "tmp") + " " + quoted(kIpc) +
                            " --serial < " + quoted(root_ / "input.jsonl") + " > " +
                            quoted(root_ / "output") + " 2> " + quoted(root_ / "stderr");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_text(root_ / "stderr");
    std::vector<Json> answers;
    std::istringstream out(read_text(root_ / "output"));
    for (std::string line; std::getline(out, line);) {
      auto value = pelko::parse_json(line);
      if (value && value->contains("id") && (*value)["id"].is_number_integer())
        answers.push_back(*value);
    }
    return answers;
  }

  fs::path root_;
};

TEST_F(SkillsAtStart, AnUpdateCutShortIsPutBackAndOldClonesGo) {
  const fs::path skills = root_ / "home" / ".claude" / "skills";
  // The state a kill leaves between the old folder stepping aside and the new one taking its
  // place: the skill under its aside name, the staging folder beside it, no skill.
  write_text(skills / ".lint-rules-backup" / "SKILL.md", "---\nname: Lint Rules\n---\n");
  write_text(skills / ".lint-rules-update" / "SKILL.md", "half");
  const fs::path scratch = root_ / "tmp" / "pelko-desktop-skills";
  fs::create_directories(scratch);
  fs::permissions(scratch, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path old_clone = scratch / "11111111-1111-4111-8111-111111111111";
  const fs::path young_clone = scratch / "22222222-2222-4222-8222-222222222222";
  write_text(old_clone / "SKILL.md", "x");
  write_text(young_clone / "SKILL.md", "x");
  fs::last_write_time(old_clone, fs::file_time_type::clock::now() - std::chrono::hours(2));

  auto answers = run(R"({"cmd":"skills_installed","args":{}})"
                     "\n");
  ASSERT_EQ(answers.size(), 1u) << read_text(root_ / "output");
  ASSERT_EQ(answers[0]["ok"].size(), 1u) << answers[0];
  EXPECT_EQ(answers[0]["ok"][0]["name"], "Lint Rules");
  EXPECT_EQ(answers[0]["ok"][0]["dir"], (skills / "lint-rules").string());
  EXPECT_FALSE(fs::exists(skills / ".lint-rules-backup"));
  EXPECT_FALSE(fs::exists(skills / ".lint-rules-update"));
  EXPECT_FALSE(fs::exists(old_clone));
  EXPECT_TRUE(fs::exists(young_clone / "SKILL.md"));
}

}  // namespace
