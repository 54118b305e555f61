#pragma once
// Installing a reviewed skill into the agents' skills folders, removing one, and checking and
// applying an update from the place it was installed from. Only direct sub-folders of the
// managed skills folders are ever removed or replaced.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "skills/skill_review.h"

namespace pelko::skills {

namespace fs = std::filesystem;

inline constexpr const char* kNotInstalledSkill = "This is not an installed skill.";

// The folder name of a skill from its confirmed name; "" when nothing usable is left.
std::string skill_folder_name(std::string_view name);

bool is_agent_provider(std::string_view name);

// Copies a skill folder tree without ".git"; a link that leads out of the source, nowhere or in
// a loop is not copied.
std::expected<void, std::string> copy_skill_folder(const fs::path& source,
                                                   const fs::path& destination);

// Writes the origin file into `installed` when `from` is not empty.
std::expected<void, std::string> write_skill_source(const fs::path& installed,
                                                    const std::string& from,
                                                    const fs::path& reviewed);

// The installed folders, in target order.
std::expected<std::vector<std::string>, std::string> install_skill(
    db::Database& db, const fs::path& dir, const std::string& name, const std::string& scope,
    const std::optional<std::string>& project_id, const std::vector<std::string>& agents,
    const std::optional<std::string>& from);

// Whether `dir` is a direct sub-folder, with a normal name, of a managed skills folder.
bool is_managed_skill_dir(db::Database& db, const fs::path& dir);

std::expected<void, std::string> uninstall_skill(db::Database& db, const fs::path& dir);

struct SkillUpdateCheck {
  std::string dir;
  SkillReview review;
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::vector<std::string> changed;
};
PELKO_JSON_WRITER(SkillUpdateCheck, dir, review, added, removed, changed)

OJson to_json(const SkillUpdateCheck& check);

std::vector<std::string> files_missing_from(const std::vector<std::string>& these,
                                            const std::vector<std::string>& other);
std::vector<std::string> changed_files(const fs::path& installed, const fs::path& fresh,
                                       const std::vector<std::string>& old_list,
                                       const std::vector<std::string>& new_list);

// None when the fresh copy holds the same files with the same bytes.
std::expected<std::optional<SkillUpdateCheck>, std::string> check_skill_update(
    const fs::path& installed, const fs::path& scratch);

// Replaces the installed skill by the newer copy, swapping the two folders in one step (where the
// file system cannot, the old folder is kept aside until the new one is in place, and put back
// when that fails).
std::expected<void, std::string> apply_skill_update(db::Database& db, const fs::path& dir,
                                                    const fs::path& newer);

// Puts back the skill `dir` from the folder an update set aside, when the program died before the
// new folder took its place; true when it did.
bool restore_interrupted_update(const fs::path& dir);
// The same for every skill of these skills folders; a staging folder left beside its skill goes.
void restore_interrupted_updates(const std::vector<fs::path>& skills_folders);

// At start: removes the old review clones no running program holds, puts back every skill an
// interrupted update left aside and removes the staging folders updates left.
void tidy_skill_folders(db::Database& db);

}  // namespace pelko::skills
