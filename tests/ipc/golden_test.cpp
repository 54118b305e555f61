// Golden transcripts: each tests/fixtures/ipc/NAME.jsonl is piped through the built pelko-ipc with
// fresh XDG_DATA_HOME, HOME and TMPDIR, and its output is compared with NAME.out. Random ids become
// @UUID1@, @UUID2@ ... in order of appearance, current times @TIME@, and the temporary root @ROOT@
// (which inputs may name too; @ROOT@/projects/alpha and .../beta exist). An optional NAME.env adds
// KEY=VALUE environment lines; IPC_MODE=concurrent runs without --serial. PELKO_UPDATE_GOLDEN=1
// rewrites the .out files.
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

#include "ipc/transcript_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(PELKO_FIXTURES) / "ipc";
const fs::path kIpc = fs::path(PELKO_BINARY_DIR) / "pelko-ipc";

using pelko::testing::read_file;
using pelko::testing::replace_all;

std::string normalise(std::string out, const std::string& root) {
  return pelko::testing::normalise_transcript(std::move(out), root);
}

std::vector<std::string> fixture_names() {
  return pelko::testing::transcript_names(kFixtures);
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, TranscriptMatches) {
  const std::string name = GetParam();
  fs::path root =
      fs::temp_directory_path() / ("pelko-ipc-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* d : {"data", "home", "tmp", "projects/alpha", "projects/beta"}) {
    fs::create_directories(root / d);
  }

  std::string input = read_file(kFixtures / (name + ".jsonl"));
  replace_all(input, "@ROOT@", root.string());
  std::ofstream(root / "input.jsonl") << input;

  std::string env = "env -i PATH=/usr/bin:/bin XDG_DATA_HOME=" + (root / "data").string() +
                    " HOME=" + (root / "home").string() + " TMPDIR=" + (root / "tmp").string();
  std::string args = " --serial";
  if (fs::exists(kFixtures / (name + ".env"))) {
    std::ifstream in(kFixtures / (name + ".env"));
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      if (line == "IPC_MODE=concurrent") {
        args.clear();
        continue;
      }
      auto eq = line.find('=');
      ASSERT_NE(eq, std::string::npos) << line;
      env += " '" + line.substr(0, eq) + "=" + line.substr(eq + 1) + "'";
    }
  }
  std::string cmd = env + " " + kIpc.string() + args + " < " + (root / "input.jsonl").string() +
                    " > " + (root / "output").string() + " 2> " + (root / "stderr").string();
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << read_file(root / "stderr");

  std::string actual = normalise(read_file(root / "output"), root.string());
  fs::path expected_path = kFixtures / (name + ".out");
  const char* update = std::getenv("PELKO_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") std::ofstream(expected_path) << actual;
  EXPECT_EQ(actual, read_file(expected_path)) << "stderr: " << read_file(root / "stderr");
  if (fs::exists(kFixtures / (name + ".err"))) {
    EXPECT_EQ(normalise(read_file(root / "stderr"), root.string()),
              read_file(kFixtures / (name + ".err")));
  }
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Ipc, Golden, ::testing::ValuesIn(fixture_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
