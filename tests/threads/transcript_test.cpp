// Transcripts of thread commands through the built pelko-ipc, on prepared data. For each
// tests/fixtures/threads/NAME.jsonl: a fresh root with data, home, tmp and projects/alpha and
// projects/beta; NAME.setup.sh makes git repositories and inserts rows; FIXTURES (and @FIXTURES@)
// is tests/fixtures. The runner and its normalising are `run_prepared_transcript`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ipc/transcript_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(PELKO_FIXTURES) / "threads";

const pelko::testing::PreparedTranscripts kSet = {
    .folder = kFixtures,
    .fixtures = kFixtures.parent_path(),
    .root_prefix = "pelko-threads-",
    .folders = {"data", "home", "tmp", "projects/alpha", "projects/beta"},
};

class Transcript : public ::testing::TestWithParam<std::string> {};

TEST_P(Transcript, Matches) {
  pelko::testing::run_prepared_transcript(kSet, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Threads, Transcript,
                         ::testing::ValuesIn(pelko::testing::transcript_names(kFixtures)),
                         [](const auto& info) { return info.param; });

}  // namespace
