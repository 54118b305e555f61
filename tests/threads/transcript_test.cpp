// Transcripts of thread commands through the built pelko-ipc, on prepared data. For each
// tests/fixtures/threads/NAME.jsonl: a fresh root with data, home, tmp and projects/alpha and
// projects/beta; the database is created with its schema; NAME.setup.sh (when present) runs with
// ROOT, DB and FIXTURES set, to make git repositories and insert rows; pelko-ipc runs the input
// with the environment lines of NAME.env; NAME.after.sh (when present) runs last and its output
// follows a "--- after" line. Everything is compared with NAME.out after the same normalising as
// the ipc transcripts: @ROOT@, @FIXTURES@, @UUIDn@ and @TIME@. PELKO_UPDATE_GOLDEN=1 rewrites
// the .out files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "ipc/transcript_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(PELKO_FIXTURES) / "threads";
const fs::path kIpc = fs::path(PELKO_BINARY_DIR) / "pelko-ipc";

using pelko::testing::read_file;
using pelko::testing::replace_all;

std::string normalise(std::string out, const std::string& root) {
  replace_all(out, kFixtures.parent_path().string(), "@FIXTURES@");
  return pelko::testing::normalise_transcript(std::move(out), root);
}

std::vector<std::string> fixture_names() {
  return pelko::testing::transcript_names(kFixtures);
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

class Transcript : public ::testing::TestWithParam<std::string> {};

TEST_P(Transcript, Matches) {
  const std::string name = GetParam();
  const fs::path root =
      fs::temp_directory_path() / ("pelko-threads-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* d : {"data", "home", "tmp", "projects/alpha", "projects/beta"}) {
    fs::create_directories(root / d);
  }
  const fs::path data_dir = root / "data" / "com.pelko.desktop";
  {
    auto db = pelko::db::prepare_database(data_dir);
    ASSERT_TRUE(db) << db.error();
  }
  const fs::path db_file = data_dir / pelko::db::kDatabaseFile;
  const std::string script_env = "ROOT=" + shell_quote(root.string()) +
                                 " DB=" + shell_quote(db_file.string()) +
                                 " FIXTURES=" + shell_quote(kFixtures.parent_path().string());

  if (fs::exists(kFixtures / (name + ".setup.sh"))) {
    std::string cmd = "cd " + shell_quote(root.string()) + " && " + script_env + " bash -e " +
                      shell_quote((kFixtures / (name + ".setup.sh")).string()) + " > " +
                      shell_quote((root / "setup.log").string()) + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(root / "setup.log");
  }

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
      replace_all(line, "@ROOT@", root.string());
      replace_all(line, "@FIXTURES@", kFixtures.parent_path().string());
      env += " " + shell_quote(line);
    }
  }
  std::string cmd = env + " " + kIpc.string() + " --serial < " +
                    shell_quote((root / "input.jsonl").string()) + " > " +
                    shell_quote((root / "output").string()) + " 2> " +
                    shell_quote((root / "stderr").string());
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(root / "stderr");
  std::string actual = read_file(root / "output");

  if (fs::exists(kFixtures / (name + ".after.sh"))) {
    std::string after = "cd " + shell_quote(root.string()) + " && " + script_env + " bash -e " +
                        shell_quote((kFixtures / (name + ".after.sh")).string()) + " > " +
                        shell_quote((root / "after").string()) + " 2>&1";
    EXPECT_EQ(std::system(after.c_str()), 0) << read_file(root / "after");
    actual += "--- after\n" + read_file(root / "after");
  }

  actual = normalise(actual, root.string());
  const fs::path expected_path = kFixtures / (name + ".out");
  const char* update = std::getenv("PELKO_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") std::ofstream(expected_path) << actual;
  EXPECT_EQ(actual, read_file(expected_path)) << "stderr: " << read_file(root / "stderr");
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Threads, Transcript, ::testing::ValuesIn(fixture_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
