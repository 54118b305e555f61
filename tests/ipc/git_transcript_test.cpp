// Transcripts of the git commands through the built pelko-ipc, on real repositories. For each
// tests/fixtures/ipc/git/NAME.jsonl: a fresh root with data, home and tmp; NAME.setup.sh makes the
// repositories and inserts the rows; FIXTURES (and @FIXTURES@) is that folder; an answer longer
// than 4096 bytes is shown by its size and its last 80 bytes. The runner and its normalising are
// `run_prepared_transcript`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ipc/transcript_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(PELKO_FIXTURES) / "ipc" / "git";

const pelko::testing::PreparedTranscripts kSet = {
    .folder = kFixtures,
    .fixtures = kFixtures,
    .root_prefix = "pelko-git-",
    .long_answer = 4096,
};

class GitTranscript : public ::testing::TestWithParam<std::string> {};

TEST_P(GitTranscript, Matches) {
  pelko::testing::run_prepared_transcript(kSet, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Git, GitTranscript,
                         ::testing::ValuesIn(pelko::testing::transcript_names(kFixtures)),
                         [](const auto& info) { return info.param; });

}  // namespace
