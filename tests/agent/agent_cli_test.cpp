/*
 * Checks how an agent's command is found on PATH and how the PATH for agents is widened with usual
 * tool folders. Most cases pass PATH, home and override as arguments, so they don't depend on the
 * machine's environment. The last test sets real variables and checks the functions that read
 * them, with a guard that restores the old values. Lookup cases create small files with chosen
 * permission bits in a temp folder and compare the path that comes back.
 */
#include "agent/agent_cli.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "db/db_fixture.h"

namespace pelko::agent {
namespace {

TEST(AgentPathEnv, ExtendsPathWithToolFolders) {
  const std::string tail = ":/usr/local/bin:/opt/homebrew/bin";
  // Starts with a colon so it can follow a PATH directly; the case without a PATH cuts that colon
  // off with substr(1).
  const std::string home_folders =
      ":/home/a/.local/bin:/home/a/.npm-global/bin:/home/a/.bun/bin:/home/a/.volta/bin:/home/a/"
      ".cargo/bin:/home/a/.claude/local";
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::string home;
    // A folder already on PATH in another spelling isn't added again: "/usr/local/bin/" and
    // "/home/a/./.bun/bin" keep their places and only the other folders follow. An empty value
    // means the join failed, since the colon in "/home/a:b" would split one folder into two.
    std::string expected;
  } cases[] = {
      {"plain", "/usr/bin:/bin", "/home/a", "/usr/bin:/bin" + home_folders + tail},
      {"trailing slash counts as present", "/usr/local/bin/:/home/a/./.bun/bin", "/home/a",
       "/usr/local/bin/:/home/a/./.bun/bin:/home/a/.local/bin:/home/a/.npm-global/bin:/home/a/"
       ".volta/bin:/home/a/.cargo/bin:/home/a/.claude/local:/opt/homebrew/bin"},
      {"repeats within PATH stay", "/x:/x:/nonexistent", "/home/a",
       "/x:/x:/nonexistent" + home_folders + tail},
      {"no PATH", std::nullopt, "/home/a", home_folders.substr(1) + tail},
      {"empty PATH entries are dropped", ":/usr/bin::", "/home/a",
       "/usr/bin" + home_folders + tail},
      {"no home adds no home folders", "/usr/bin", "", "/usr/bin" + tail},
      {"relative home adds no home folders", "/usr/bin", "home/a", "/usr/bin" + tail},
      {"a colon in the home folder fails the join", "/usr/bin", "/home/a:b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_path_env_from(c.path, c.home), c.expected) << c.name;
}

// A trailing slash and "." make no difference, but ".." isn't resolved: "/a/../b" matches itself
// and not "/b", because the two can differ when /a is a symbolic link.
TEST(PathListContains, SameFolderByTextOrComponents) {
  std::vector<std::string> list = {"/usr/bin", "rel/dir", "/a/../b"};
  EXPECT_TRUE(path_list_contains(list, "/usr/bin/"));
  EXPECT_TRUE(path_list_contains(list, "/usr/./bin"));
  EXPECT_TRUE(path_list_contains(list, "rel/dir/"));
  EXPECT_TRUE(path_list_contains(list, "/a/../b"));
  EXPECT_FALSE(path_list_contains(list, "/b"));
  EXPECT_FALSE(path_list_contains(list, "/usr"));
  EXPECT_FALSE(path_list_contains({}, "/usr/bin"));
}

class FindAgentCli : public ::testing::Test {
 protected:
  // chmod sets the exact mode afterwards, because the mode of a newly created file depends on the
  // umask.
  std::filesystem::path make(const std::string& rel, mode_t mode) {
    auto p = dir_.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    { std::ofstream(p) << "#!/bin/sh\n"; }
    ::chmod(p.c_str(), mode);
    return p;
  }
  std::string folder(const std::string& rel) { return (dir_.path() / rel).string(); }

  db::testing::TempDir dir_;
};

// The folder d/claude and the non-executable a/claude are passed over, so b wins, and c comes too
// late.
TEST_F(FindAgentCli, SearchesPathFoldersInOrder) {
  make("a/claude", 0644);
  auto b = make("b/claude", 0710);
  make("c/claude", 0755);
  std::filesystem::create_directories(dir_.path() / "d/claude");
  std::string path = folder("d") + ":" + folder("a") + ":" + folder("b") + ":" + folder("c");
  EXPECT_EQ(find_agent_cli_in("claude", std::nullopt, path), b);
  // An empty override counts as none.
  EXPECT_EQ(find_agent_cli_in("claude", std::string(), path), b);
  EXPECT_FALSE(find_agent_cli_in("claude.exe", std::nullopt, path));
  EXPECT_FALSE(find_agent_cli_in("claude", std::nullopt, folder("a") + ":" + folder("d")));
}

TEST_F(FindAgentCli, OverrideWinsAndNeverFallsBack) {
  auto on_path = make("p/codex", 0755);
  // Mode 0001 gives execute to others only, and the override is still accepted: the owner's own
  // bit isn't required.
  auto other = make("x/my-codex", 0001);
  std::string path = folder("p");
  EXPECT_EQ(find_agent_cli_in("codex", other.string(), path), other);
  // A working codex is on PATH throughout, yet an override naming a missing file, a folder or a
  // plain file finds nothing.
  EXPECT_FALSE(find_agent_cli_in("codex", folder("x/missing"), path));
  EXPECT_FALSE(find_agent_cli_in("codex", folder("x"), path));
  auto no_exec = make("x/plain", 0644);
  EXPECT_FALSE(find_agent_cli_in("codex", no_exec.string(), path));
  auto link = dir_.path() / "link";
  std::filesystem::create_symlink(on_path, link);
  // The link itself comes back, not its target.
  EXPECT_EQ(find_agent_cli_in("codex", link.string(), path), link);
}

// Puts environment variables back as they were.
class SavedEnv {
 public:
  // Takes the values at construction, so it must be created before the first setenv.
  explicit SavedEnv(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_) {
      const char* v = std::getenv(n.c_str());
      values_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~SavedEnv() {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (values_[i]) {
        ::setenv(names_[i].c_str(), values_[i]->c_str(), 1);
      } else {
        ::unsetenv(names_[i].c_str());
      }
    }
  }

 private:
  std::vector<std::string> names_;
  // Same index as names_; nullopt means the variable was unset, which differs from set but empty.
  std::vector<std::optional<std::string>> values_;
};

TEST_F(FindAgentCli, ReadsTheEnvironment) {
  SavedEnv saved({"PATH", "HOME", "USERPROFILE", "PELKO_DESKTOP_PW-RECORD_BIN"});
  auto bin = make("bin/pw-record", 0755);
  // Only letters change: the hyphen stays in the variable's name.
  EXPECT_EQ(agent_bin_variable("pw-record"), "PELKO_DESKTOP_PW-RECORD_BIN");
  EXPECT_EQ(agent_bin_variable("claude"), "PELKO_DESKTOP_CLAUDE_BIN");
  ::setenv("PELKO_DESKTOP_PW-RECORD_BIN", bin.c_str(), 1);
  EXPECT_EQ(find_agent_cli("pw-record"), bin);
  ::setenv("PELKO_DESKTOP_PW-RECORD_BIN", "", 1);
  ::setenv("PATH", folder("bin").c_str(), 1);
  // The override is now empty, so PATH decides.
  EXPECT_EQ(find_agent_cli("pw-record"), bin);
  ::setenv("HOME", "/home/z", 1);
  EXPECT_EQ(agent_path_env(), folder("bin") +
                                  ":/home/z/.local/bin:/home/z/.npm-global/bin:/home/z/.bun/bin:/"
                                  "home/z/.volta/bin:/home/z/.cargo/bin:/home/z/.claude/local:/usr/"
                                  "local/bin:/opt/homebrew/bin");
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", "/profile", 1);
  // USERPROFILE stands in for the missing HOME; the match starts right where the bin folder's text
  // ends, so nothing comes between.
  EXPECT_EQ(agent_path_env().find(":/profile/.local/bin:"), folder("bin").size());
}

}  // namespace
}  // namespace pelko::agent
