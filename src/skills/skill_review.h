#pragma once
// Reviewing a skill before it is installed: fetching it from a folder of this machine or a git
// address into a private scratch folder, finding the folder that holds its SKILL.md, and what it
// brings (files, scripts, network hosts, source).
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/json_record.h"
#include "skills/skill_files.h"

namespace pelko::skills {

namespace fs = std::filesystem;

// clang-format off
inline constexpr const char* kNotAPlace = "This is neither a folder of this machine nor a git address.";
inline constexpr const char* kNoSkillHere = "No SKILL.md here: this is not a skill.";
// clang-format on

struct SkillReview : SkillSummary {
  std::vector<std::string> files;
  std::vector<std::string> scripts;
  std::vector<std::string> network;
  std::string source;
  // Links inside the skill that lead out of it, nowhere or in a loop: neither read nor copied.
  std::vector<std::string> skipped;
  // Files not read for network hosts: over the size read as text, or not regular files.
  std::vector<std::string> unscanned;
};
PELKO_JSON_WRITER(SkillReview, dir, name, description, version, files, scripts, network, source,
                  skipped, unscanned)

OJson to_json(const SkillReview& review);

// The system's temporary folder: TMPDIR, else "/tmp".
fs::path temp_root();
// "pelko-desktop-skills" in the temporary folder.
fs::path skill_scratch_dir();

// Makes `folder` (0700) when missing; one that exists is used only when it is a real folder of
// this user with mode 0700. The error is a sentence.
std::expected<void, std::string> ensure_private_folder(const fs::path& folder);

// A clone of a skill or plug-in repository: git's own low-speed limit (a transfer below a byte a
// second for 30 s fails) before the sub-command, and the same 30 s for a clone that does nothing
// at all, connecting included.
inline const std::vector<std::string> kStalledCloneOptions = {"-c", "http.lowSpeedLimit=1", "-c",
                                                              "http.lowSpeedTime=30"};
inline constexpr std::chrono::seconds kStalledCloneLimit{30};
inline constexpr const char* kCloneStalled = "the remote stopped answering.";

// The most clones one process keeps to copy from; a further one removes the oldest.
inline constexpr std::size_t kHeldClones = 8;

// A new private folder named by a fresh UUID inside the private `scratch` folder, held by this
// process until `release_clone_of` (or until it is the oldest of more than kHeldClones) and
// removed then. Old clones no running program holds (those of an earlier run) are swept first.
std::expected<fs::path, std::string> new_clone_folder(const fs::path& scratch);

// Removes the clone this process holds that `path` lies in; nothing for any other path.
void release_clone_of(const fs::path& path);

// How long a clone no running program holds is kept: a review read by an earlier run may still
// be installed from by the next one.
inline constexpr std::chrono::minutes kUnheldCloneAge{60};

// Removes every folder of `scratch` that no running program holds and that is older than
// `min_age`: run at start, and before each new clone.
void sweep_clone_folders(const fs::path& scratch, std::chrono::minutes min_age = kUnheldCloneAge);

// The review of the skill at `place` (a folder path or a git address).
std::expected<SkillReview, std::string> fetch_skill(std::string_view place,
                                                    const fs::path& scratch);

}  // namespace pelko::skills
