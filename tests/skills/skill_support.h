/*
 * Each test gets a directory tree named after the process and the test, and a process environment
 * that points into it. SetUp records the old variables before changing them and opens the database
 * last; TearDown closes the database, puts the variables back and then deletes the tree. The free
 * functions write, read and quote paths for the tests, and sh runs git with the identity that
 * SetUp writes to the temporary .gitconfig.
 */
#pragma once
// What the skill tests share: a temporary root made the user's home (both agent homes inside it,
// the agent home variables unset, TMPDIR inside it), a database for projects, and small writers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "db/database.h"

namespace pelko::testing {

namespace fs = std::filesystem;

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened reads as an empty string, just like an empty one.
  ss << in.rdbuf();
  return ss.str();
}

inline std::string quoted(const fs::path& p) {
  std::string out = "'";
  // Within single quotes the shell treats only the closing quote specially, so each quote is
  // closed, escaped and reopened: a'b becomes 'a'\''b'.
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell line in `folder` quietly; true when it succeeded.
inline bool sh(const fs::path& folder, const std::string& line) {
  // The parentheses put the whole line behind the cd and under the redirection; if cd fails,
  // nothing in the line runs.
  const std::string cmd = "cd " + quoted(folder) + " && (" + line + ") >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // Worked out before TMPDIR is replaced below, so the root does not end up inside itself.
    root_ = fs::temp_directory_path() /
            ("pelko-skills-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(home() / ".claude");
    fs::create_directories(home() / ".codex");
    fs::create_directories(tmp());
    save("HOME");
    save("USERPROFILE");
    save("TMPDIR");
    save("PELKO_DESKTOP_CLAUDE_HOME");
    save("PELKO_DESKTOP_CODEX_HOME");
    save("PELKO_DESKTOP_CLAUDE_JSON");
    save("GIT_CONFIG_GLOBAL");
    ::setenv("HOME", home().c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::setenv("TMPDIR", tmp().c_str(), 1);
    ::unsetenv("PELKO_DESKTOP_CLAUDE_HOME");
    ::unsetenv("PELKO_DESKTOP_CODEX_HOME");
    ::unsetenv("PELKO_DESKTOP_CLAUDE_JSON");
    write_text(home() / ".gitconfig",
               "[user]\n\tname = Test\n\temail = test@example.invalid\n[init]\n"
               "\tdefaultBranch = main\n[protocol \"file\"]\n\tallow = always\n");
    ::setenv("GIT_CONFIG_GLOBAL", (home() / ".gitconfig").c_str(), 1);
    auto db = db::prepare_database(root_ / "data");
    ASSERT_TRUE(db) << db.error();
    db_ = std::move(*db);
  }
  void TearDown() override {
    db_.reset();
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(root_);
  }
  fs::path home() const { return root_ / "home"; }
  fs::path tmp() const { return root_ / "tmp"; }
  fs::path claude_skills() const { return home() / ".claude" / "skills"; }
  fs::path codex_skills() const { return home() / ".codex" / "skills"; }

  fs::path root_;
  db::DatabasePtr db_;

 private:
  void save(const std::string& name) {
    // The value is copied at once because a later setenv may invalidate the pointer; nullopt keeps
    // an unset variable apart from an empty one.
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace pelko::testing
