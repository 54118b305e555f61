// Transcripts of the git commands through the built pelko-ipc, on real repositories. For each
// tests/fixtures/ipc/git/NAME.jsonl: a fresh root with data, home and tmp; the database is created
// with its schema; NAME.setup.sh runs with ROOT, DB and FIXTURES set to make the repositories and
// insert the rows; pelko-ipc runs the input (with the lines of NAME.env); NAME.after.sh (when
// present) runs last and its output follows a "--- after" line. The output is normalised as the
// other transcripts are (@ROOT@, @UUIDn@, @TIME@), and an answer longer than 4096 bytes is shown
// by its size and its last 80 bytes. PELKO_UPDATE_GOLDEN=1 rewrites the .out files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "ipc/transcript_support.h"
#include "platform/json.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(PELKO_FIXTURES) / "ipc" / "git";
const fs::path kIpc = fs::path(PELKO_BINARY_DIR) / "pelko-ipc";
constexpr std::size_t kLongLine = 4096;

using pelko::testing::read_file;
using pelko::testing::replace_all;

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Long answers (a cut diff) by their byte size and their end.
std::string shorten_long_answers(const std::string& out) {
  std::istringstream in(out);
  std::string result;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > kLongLine) {
      auto value = pelko::parse_json(line);
      if (value && value->is_object() && value->contains("ok") && (*value)["ok"].is_string()) {
        const std::string text = (*value)["ok"].get<std::string>();
        pelko::Json shown = pelko::Json::object();
        shown["bytes"] = text.size();
        shown["ends"] = text.substr(text.size() - 80);
        (*value)["ok"] = shown;
        line = pelko::dump(*value);
      }
    }
    result += line + "\n";
  }
  return result;
}

class GitTranscript : public ::testing::TestWithParam<std::string> {};

TEST_P(GitTranscript, Matches) {
  const std::string name = GetParam();
  const fs::path root =
      fs::temp_directory_path() / ("pelko-git-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* d : {"data", "home", "tmp"}) fs::create_directories(root / d);
  const fs::path data_dir = root / "data" / "com.pelko.desktop";
  {
    auto db = pelko::db::prepare_database(data_dir);
    ASSERT_TRUE(db) << db.error();
  }
  const std::string script_env = "ROOT=" + shell_quote(root.string()) + " DB=" +
                                 shell_quote((data_dir / pelko::db::kDatabaseFile).string()) +
                                 " FIXTURES=" + shell_quote(kFixtures.string());
  auto run_script = [&](const std::string& suffix, const fs::path& log) {
    const fs::path script = kFixtures / (name + suffix);
    if (!fs::exists(script)) return false;
    std::string cmd = "cd " + shell_quote(root.string()) + " && " + script_env + " bash -e " +
                      shell_quote(script.string()) + " > " + shell_quote(log.string()) + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(log);
    return true;
  };
  run_script(".setup.sh", root / "setup.log");

  std::string input = read_file(kFixtures / (name + ".jsonl"));
  replace_all(input, "@ROOT@", root.string());
  std::ofstream(root / "input.jsonl") << input;
  std::string env =
      "env -i PATH=/usr/bin:/bin XDG_DATA_HOME=" + shell_quote((root / "data").string()) +
      " HOME=" + shell_quote((root / "home").string()) +
      " TMPDIR=" + shell_quote((root / "tmp").string());
  if (fs::exists(kFixtures / (name + ".env"))) {
    std::ifstream in(kFixtures / (name + ".env"));
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      env += " " + shell_quote(line);
    }
  }
  std::string cmd = env + " " + kIpc.string() + " --serial < " +
                    shell_quote((root / "input.jsonl").string()) + " > " +
                    shell_quote((root / "output").string()) + " 2> " +
                    shell_quote((root / "stderr").string());
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(root / "stderr");
  std::string actual = shorten_long_answers(read_file(root / "output"));
  if (run_script(".after.sh", root / "after")) actual += "--- after\n" + read_file(root / "after");

  actual = pelko::testing::normalise_transcript(std::move(actual), root.string());
  const fs::path expected_path = kFixtures / (name + ".out");
  const char* update = std::getenv("PELKO_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") std::ofstream(expected_path) << actual;
  EXPECT_EQ(actual, read_file(expected_path)) << "stderr: " << read_file(root / "stderr");
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Git, GitTranscript,
                         ::testing::ValuesIn(pelko::testing::transcript_names(kFixtures)),
                         [](const auto& info) { return info.param; });

}  // namespace
