// The plug-in commands through the built pelko-ipc with the real `claude`, against a marketplace
// folder made here and added to Claude Code offline: browse, review, install, switching off and
// on, update, and the extras inventory, checked against the files `claude` itself writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "db/database.h"
#include "platform/json.h"
#include "skill_support.h"

namespace {

namespace fs = std::filesystem;
using pelko::Json;
using pelko::testing::quoted;
using pelko::testing::read_text;
using pelko::testing::write_text;

const fs::path kIpc = fs::path(PELKO_BINARY_DIR) / "pelko-ipc";
const fs::path kClaude = fs::path(PELKO_TEST_AGENTS_BIN) / "claude";

// Each test gets its own folder with a data, a home and a tmp directory, and env() points both
// programs at them. That shared home is why claude_file() can check on disk what a command sent
// through run() changed.
class RealClaudePlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip comes before root_ is set. GoogleTest still calls TearDown after a skip, and the
    // empty path tells it there is nothing to remove.
    if (!fs::exists(kClaude)) GTEST_SKIP() << "no claude in " << kClaude;
    root_ = fs::temp_directory_path() / ("pelko-plugins-ipc-" + std::to_string(::getpid()));
    // The folder is named by process id alone, so a leftover from an earlier process with the same
    // id is cleared first.
    fs::remove_all(root_);
    for (const char* d : {"data", "home", "tmp"}) fs::create_directories(root_ / d);
    // The database goes below the folder that env() passes as XDG_DATA_HOME, so pelko-ipc starts
    // with a prepared store.
    auto db = pelko::db::prepare_database(root_ / "data" / "com.pelko.desktop");
    ASSERT_TRUE(db) << db.error();
    market_ = root_ / "market";
    write_market("1.0.0");
    write_text(market_ / "plugins" / "fmt" / "commands" / "deploy.md",
               "---\ndescription: Ships it\n---\nPosts to https://deploy.example/api\n");
    write_text(market_ / "plugins" / "fmt" / "skills" / "style" / "SKILL.md",
               "---\nname: style\ndescription: Keeps the style\n---\n");
    // The output is kept in a log so that a failed add can show what claude said.
    ASSERT_EQ(std::system((env() + " " + quoted(kClaude) + " plugin marketplace add " +
                           quoted(market_) + " > " + quoted(root_ / "add.log") + " 2>&1")
                              .c_str()),
              0)
        << read_text(root_ / "add.log");
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }
  // Writes the version into both the marketplace listing and the plug-in's own manifest, so a
  // second call with a higher number publishes an update. The two descriptions differ on purpose
  // of the checks: "Formats code" can only come from the listing, "The formatter" only from the
  // manifest.
  void write_market(const std::string& version) {
    write_text(
        market_ / ".claude-plugin" / "marketplace.json",
        R"({"name":"a-tools","owner":{"name":"Ann"},"plugins":[{"name":"fmt","source":"./plugins/fmt",)"
        R"("description":"Formats code","version":")" +
            version + R"(","author":{"name":"Ann"},"category":"development"}]})");
    write_text(market_ / "plugins" / "fmt" / ".claude-plugin" / "plugin.json",
               R"({"name":"fmt","version":")" + version + R"(","description":"The formatter"})");
  }
  // Starts from an empty environment, so no setting of the machine running the tests reaches the
  // programs. The text has no trailing space; callers add one before the program.
  std::string env() const {
    return "env -i PATH=/usr/bin:/bin HOME=" + quoted(root_ / "home") +
           " XDG_DATA_HOME=" + quoted(root_ / "data") + " TMPDIR=" + quoted(root_ / "tmp") +
           " PELKO_DESKTOP_CLAUDE_BIN=" + quoted(kClaude) +
           " DISABLE_AUTOUPDATER=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1";
  }
  // Runs the commands through pelko-ipc; the answers by their ids.
  std::map<int, Json> run(const std::vector<std::string>& lines) {
    // The lines carry no id. The tests read answer 1 for the first line, 2 for the second and so
    // on, and numbering starts again with each call because each call starts a new process.
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    write_text(root_ / "input.jsonl", input);
    const std::string cmd = env() + " " + quoted(kIpc) + " --serial < " +
                            quoted(root_ / "input.jsonl") + " > " + quoted(root_ / "output") +
                            " 2> " + quoted(root_ / "stderr");
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_text(root_ / "stderr");
    std::map<int, Json> answers;
    std::istringstream out(read_text(root_ / "output"));
    // Output lines that do not parse or have no integer id are passed over, so only answers are
    // counted.
    for (std::string line; std::getline(out, line);) {
      auto value = pelko::parse_json(line);
      if (value && value->contains("id") && (*value)["id"].is_number_integer())
        answers[(*value)["id"].get<int>()] = *value;
    }
    return answers;
  }
  // Reads a file below the .claude folder of the test's home. Text that does not parse gives a
  // null Json, which then fails the caller's comparison.
  Json claude_file(const fs::path& relative) {
    auto value = pelko::parse_json(read_text(root_ / "home" / ".claude" / relative));
    return value ? *value : Json();
  }
  // Empty until SetUp is past its skip.
  fs::path root_;
  fs::path market_;
};

TEST_F(RealClaudePlugins, BrowseReviewInstallSwitchAndUpdate) {
  // The order matters, as later commands read what earlier ones changed: the fifth installs, so
  // the sixth must list the plug-in as installed, and the eighth switches it off, so the ninth
  // must show it disabled. The refused installs in between must change nothing that these see.
  auto a = run({
      R"({"cmd":"plugins_browse","args":{}})",
      R"({"cmd":"plugins_review","args":{"marketplace":"a-tools","name":"fmt"}})",
      R"({"cmd":"plugins_install","args":{"marketplace":"a-tools","name":"fmt","scope":"workspace"}})",
      R"({"cmd":"plugins_install","args":{"marketplace":"a-tools","name":"-fmt","scope":"machine"}})",
      R"({"cmd":"plugins_install","args":{"marketplace":"a-tools","name":"fmt","scope":"machine","projectId":"ignored"}})",
      R"({"cmd":"plugins_browse","args":{}})",
      R"({"cmd":"skills_extras","args":{}})",
      R"({"cmd":"plugins_set_enabled","args":{"marketplace":"a-tools","name":"fmt","on":false}})",
      R"({"cmd":"skills_extras","args":{}})",
      R"({"cmd":"plugins_install","args":{"marketplace":"a-tools","name":"nope","scope":"machine"}})",
      R"({"cmd":"plugins_install","args":{"marketplace":"a-tools","name":"fmt","scope":"project","projectId":"gone"}})",
      R"({"cmd":"plugins_install","args":{"marketplace":"a-tools","name":"fmt","scope":"project"}})",
  });
  // Refused commands must answer too, hence twelve. Checking the count first also matters because
  // indexing the map with a missing id would quietly add a null entry.
  ASSERT_EQ(a.size(), 12u) << read_text(root_ / "output") << read_text(root_ / "stderr");
  EXPECT_EQ(
      pelko::dump(a[1]["ok"]),
      R"([{"author":"Ann","category":"development","description":"Formats code","installed":false,"marketplace":"a-tools","name":"fmt","source":"local","version":"1.0.0"}])");
  const Json& review = a[2]["ok"];
  EXPECT_EQ(review["dir"], (market_ / "plugins/fmt").string());
  EXPECT_EQ(review["version"], "1.0.0");
  // The manifest, deploy.md and SKILL.md; marketplace.json lies outside the plug-in's folder.
  EXPECT_EQ(review["files"], 3);
  // Only the host of the address in deploy.md, without scheme or path.
  EXPECT_EQ(review["network"], Json::array({"deploy.example"}));
  EXPECT_EQ(
      pelko::dump(review["parts"]),
      R"([{"kind":"Skill","name":"style","what":"Keeps the style"},{"kind":"Command","name":"/deploy","what":"Ships it"}])");
  EXPECT_EQ(a[3]["err"],
            "Install on this machine or in a project; for the workspace, Pelko installs it.");
  // A name with a leading dash would read as an option on a command line; it gets the answer for
  // an unlisted plug-in.
  EXPECT_EQ(a[4]["err"], "This plugin is not one Claude Code listed.");
  // The stray projectId does not stop an install at machine scope.
  ASSERT_TRUE(a[5].contains("ok")) << a[5];
  EXPECT_NE(a[5]["ok"].get<std::string>().find("fmt@a-tools"), std::string::npos) << a[5];
  EXPECT_EQ(a[6]["ok"][0]["installed"], true);

  // What claude wrote for the install: a user-scope record of the copy it made.
  const Json installed = claude_file("plugins/installed_plugins.json");
  ASSERT_TRUE(installed["plugins"].contains("fmt@a-tools")) << installed;
  // Pelko's "machine" scope is what claude records as "user".
  EXPECT_EQ(installed["plugins"]["fmt@a-tools"][0]["scope"], "user");
  EXPECT_TRUE(fs::exists(
      fs::path(installed["plugins"]["fmt@a-tools"][0]["installPath"].get<std::string>()) /
      "commands" / "deploy.md"));

  const Json& extras = a[7]["ok"];
  ASSERT_EQ(extras.size(), 1u) << extras;
  EXPECT_EQ(extras[0]["kind"], "plugin");
  EXPECT_EQ(extras[0]["name"], "fmt");
  EXPECT_EQ(extras[0]["source"], "a-tools");
  EXPECT_EQ(extras[0]["version"], "1.0.0");
  // The manifest's description, where browsing showed the listing's.
  EXPECT_EQ(extras[0]["description"], "The formatter");
  EXPECT_EQ(extras[0]["enabled"], true);  // from the settings claude wrote on install
  ASSERT_TRUE(a[8].contains("ok")) << a[8];
  // Switching off leaves the plug-in installed: claude's settings hold false for it, and the next
  // inventory still lists it.
  EXPECT_EQ(claude_file("settings.json")["enabledPlugins"]["fmt@a-tools"], false);
  EXPECT_EQ(a[9]["ok"][0]["enabled"], false);
  ASSERT_TRUE(a[10].contains("err")) << a[10];
  EXPECT_NE(a[10]["err"].get<std::string>().find("nope"), std::string::npos) << a[10];
  // An id that matches no project and a missing id get different messages.
  EXPECT_EQ(a[11]["err"], "This project no longer exists.");
  EXPECT_EQ(a[12]["err"], "Choose the project.");

  // A newer version in the marketplace: update, then switch it back on.
  write_market("1.1.0");
  // The plug-in is still switched off from the first run, so the update is made on a disabled
  // plug-in before the second command enables it.
  auto b = run({
      R"({"cmd":"plugins_update","args":{"marketplace":"a-tools","name":"fmt"}})",
      R"({"cmd":"plugins_set_enabled","args":{"marketplace":"a-tools","name":"fmt","on":true}})",
      R"({"cmd":"skills_extras","args":{}})",
  });
  ASSERT_EQ(b.size(), 3u) << read_text(root_ / "output");
  ASSERT_TRUE(b[1].contains("ok")) << b[1];
  ASSERT_TRUE(b[2].contains("ok")) << b[2];
  EXPECT_EQ(claude_file("plugins/installed_plugins.json")["plugins"]["fmt@a-tools"][0]["version"],
            "1.1.0");
  EXPECT_EQ(claude_file("settings.json")["enabledPlugins"]["fmt@a-tools"], true);
  EXPECT_EQ(b[3]["ok"][0]["version"], "1.1.0");
  EXPECT_EQ(b[3]["ok"][0]["enabled"], true);

  // Without a claude program every plug-in command says so first.
  write_text(
      root_ / "input.jsonl",
      R"({"cmd":"plugins_install","args":{"marketplace":"a-tools","name":"fmt","scope":"workspace"}})"
      "\n");
  // Written out instead of using run(), because env() names the claude program. The same workspace
  // install got the scope message earlier, so this answer shows that the missing program is
  // reported before the scope is looked at.
  const std::string cmd = "env -i PATH=/nowhere HOME=" + quoted(root_ / "home") +
                          " XDG_DATA_HOME=" + quoted(root_ / "data") + " " + quoted(kIpc) +
                          " --serial < " + quoted(root_ / "input.jsonl") + " > " +
                          quoted(root_ / "output") + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_NE(
      read_text(root_ / "output").find(R"("err":"Claude Code is not installed on this machine.")"),
      std::string::npos)
      << read_text(root_ / "output");
}

// The skill commands through pelko-ipc: review a file:// git address, install it for both
// agents, list it, find no update, uninstall one copy.
TEST_F(RealClaudePlugins, SkillCommandsThroughTheDispatcher) {
  const fs::path repo = root_ / "skill-src";
  write_text(repo / "SKILL.md",
             "---\nname: Lint Rules\nversion: 1.0\n---\nSee https://lint.example/x\n");
  // The identity is given on the command line so that the commit needs no git configuration.
  ASSERT_TRUE(
      pelko::testing::sh(repo,
                         "git init -q && git add -A && git -c user.name=T -c user.email=t@e "
                         "commit -q -m one"));
  const std::string from = "file://" + repo.string();
  auto r = run({R"({"cmd":"skills_review","args":{"from":")" + from + R"("}})"});
  ASSERT_TRUE(r[1].contains("ok")) << r[1];
  // The install below runs in a new process and takes this folder, so the reviewed copy has to
  // outlive the process that made it.
  const std::string dir = r[1]["ok"]["dir"];
  EXPECT_EQ(r[1]["ok"]["network"], Json::array({"lint.example"}));
  EXPECT_EQ(fs::path(dir).parent_path(), root_ / "tmp" / "pelko-desktop-skills");

  // The folder name is the skill's name in lower case with a dash for the space: "Lint Rules"
  // becomes "lint-rules".
  const fs::path claude_copy = root_ / "home" / ".claude" / "skills" / "lint-rules";
  const fs::path codex_copy = root_ / "home" / ".codex" / "skills" / "lint-rules";
  auto b = run({
      R"({"cmd":"skills_install","args":{"dir":")" + dir +
          R"(","name":"Lint Rules","scope":"machine","agents":["claude","codex"],"from":")" + from +
          R"("}})",
      R"({"cmd":"skills_installed","args":{}})",
      R"({"cmd":"skills_check_update","args":{"dir":")" + claude_copy.string() + R"("}})",
      R"({"cmd":"skills_uninstall","args":{"dir":")" + codex_copy.string() + R"("}})",
      R"({"cmd":"skills_uninstall","args":{"dir":")" +
          (root_ / "home" / ".codex" / "skills").string() + R"("}})",
      R"({"cmd":"skills_installed","args":{}})",
  });
  ASSERT_EQ(b.size(), 6u) << read_text(root_ / "output");
  // One install makes a copy for each agent, answered in the order the agents were given.
  EXPECT_EQ(b[1]["ok"], Json::array({claude_copy.string(), codex_copy.string()}));
  ASSERT_EQ(b[2]["ok"].size(), 2u) << b[2];
  // The skill's front matter has no description, so the field is empty rather than absent. The
  // source is taken from the review's answer, which ties the installed record to what was
  // reviewed.
  EXPECT_EQ(
      pelko::dump(b[2]["ok"][1]),
      R"({"agent":"codex","description":"","dir":")" + codex_copy.string() +
          R"(","files":["SKILL.md"],"from":")" + from +
          R"(","name":"Lint Rules","network":["lint.example"],"project_id":null,"scope":"machine","scripts":[],"source":")" +
          r[1]["ok"]["source"].get<std::string>() + R"(","version":"1.0"})");
  // Null means no update: the repository has had no commit since the install.
  EXPECT_TRUE(b[3]["ok"].is_null()) << b[3];
  EXPECT_TRUE(b[4]["ok"].is_null()) << b[4];
  // The folder that holds an agent's skills is not itself a skill, so it is refused.
  EXPECT_EQ(b[5]["err"], "This is not an installed skill.");
  // Removing the codex copy leaves the claude one listed.
  ASSERT_EQ(b[6]["ok"].size(), 1u);
  EXPECT_EQ(b[6]["ok"][0]["agent"], "claude");
  EXPECT_FALSE(fs::exists(codex_copy));
}

}  // namespace
