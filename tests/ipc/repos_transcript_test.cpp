// Transcripts of the cloud repository commands through the built pelko-ipc with no account on
// this machine: their signed-out answers, their argument errors, and what they do without the
// cloud. For each tests/fixtures/ipc/repos/NAME.jsonl, through `run_prepared_transcript`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ipc/transcript_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(PELKO_FIXTURES) / "ipc" / "repos";

const pelko::testing::PreparedTranscripts kSet = {
    .folder = kFixtures,
    .fixtures = kFixtures,
    .root_prefix = "pelko-repos-",
};

class ReposTranscript : public ::testing::TestWithParam<std::string> {};

TEST_P(ReposTranscript, Matches) {
  pelko::testing::run_prepared_transcript(kSet, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Repos, ReposTranscript,
                         ::testing::ValuesIn(pelko::testing::transcript_names(kFixtures)),
                         [](const auto& info) { return info.param; });

}  // namespace
