#pragma once
// Reading a skill folder: its SKILL.md front matter, its file list, which files run, which network
// hosts its texts name, the git source label and the origin file the app leaves in a skill it
// installs. A symbolic link inside a skill is never followed out of it: a link that resolves
// outside the skill folder (or nowhere, or into a loop) is left out and named as skipped.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::skills {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxSkillFiles = 400;
// The most bytes of one file that are read as text; a larger file is named, not read.
inline constexpr std::size_t kMaxSkillTextBytes = std::size_t{4} << 20;
inline constexpr const char* kNotARegularFile = "This is not a regular file.";
inline constexpr const char* kFileTooLarge = "This file is over 4 MiB, so it was not read.";
inline constexpr const char* kOriginFile = ".pelko-source.json";

struct FrontMatter {
  std::string name;
  std::string description;
  std::string version;
};

// The three front matter values of a SKILL.md text ("" for each one it does not give).
FrontMatter parse_skill_front_matter(std::string_view text);

// A skill as its folder and its SKILL.md's front matter name it.
struct SkillSummary {
  std::string dir;
  std::string name;  // the folder's name when the front matter gives none
  std::string description;
  std::string version;
};

SkillSummary summarize_skill(const fs::path& folder, const FrontMatter& front_matter);

// The files of a skill folder and the links left out of it.
struct SkillFiles {
  std::vector<std::string> files;    // relative paths, "/"-joined, at most kMaxSkillFiles
  std::vector<std::string> skipped;  // links that lead out of the folder, nowhere or in a loop
};

// The entries of a folder, sorted by their names as bytes; none when it cannot be listed.
std::vector<fs::path> sorted_folder_entries(const fs::path& folder);

// Walks `folder` depth-first in byte order of names, without ".git" and the origin file.
SkillFiles walk_skill_files(const fs::path& folder);
std::vector<std::string> list_skill_files(const fs::path& folder);

bool is_script_file(const fs::path& folder, const std::string& relative);

struct FolderScan {
  std::vector<std::string> scripts;
  std::size_t file_count = 0;
  std::vector<std::string> network;
  // Files over kMaxSkillTextBytes, and files that are not regular (a FIFO, a device): not read,
  // so the hosts they may name are not known.
  std::vector<std::string> unscanned;
};

// The scripts, number of files and network hosts of the file list of `folder`.
FolderScan find_network_addresses(const fs::path& folder);

// The hosts that the words of `text` name, appended to `hosts` when new.
void collect_network_hosts(std::string_view text, std::vector<std::string>& hosts);

// git's trimmed standard output of the three arguments run in `folder`; "" on any failure.
std::string git_output_in(const fs::path& folder, const std::string& a, const std::string& b,
                          const std::string& c);

// "{origin address} @ {short commit}", "" without an origin remote.
std::string git_source_label(const fs::path& folder);

struct Origin {
  std::string from;
  std::string source;
  std::string version;
};
PELKO_JSON_WRITER(Origin, from, source, version)

std::optional<Origin> read_skill_origin(const fs::path& folder);
// The origin file's text: two-space indentation, keys from, source, version, no final line break.
std::string origin_text(const Origin& origin);

// Whether `path`, resolved, lies within `root`, resolved (whole components).
bool resolves_within(const fs::path& path, const fs::path& root);

// Whether the folder's SKILL.md is a regular file (links followed) that lies inside the folder.
bool has_skill_md(const fs::path& folder);

// The whole file as UTF-8 text, read once; the error is the system's text, one for bytes that are
// not UTF-8, kNotARegularFile for anything but a regular file (refused before it is opened, so a
// FIFO never blocks) or kFileTooLarge for a file over kMaxSkillTextBytes.
std::expected<std::string, std::string> read_utf8_file(const fs::path& path);

// The file's bytes when it is a regular file of at most `limit` bytes; none otherwise.
std::optional<std::string> read_regular_file(const fs::path& path, std::size_t limit);

// A path as text, bytes that are not UTF-8 replaced.
std::string path_text(const fs::path& path);

// A JSON array of texts.
OJson text_array(const std::vector<std::string>& texts);

}  // namespace pelko::skills
