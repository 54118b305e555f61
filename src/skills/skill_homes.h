#pragma once
// Where the agents find skills: the machine skills folder in each agent's home and the project
// skills folder of every local project, and the skills installed in them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "skills/skill_files.h"

namespace pelko::skills {

namespace fs = std::filesystem;

// An environment variable's value when it exists and is valid UTF-8.
std::optional<std::string> env_text(const char* name);

fs::path home_dir();
fs::path claude_home();
fs::path codex_home();
// The Codex folder for exactly "codex", the Claude Code one for any other name.
fs::path agent_skills_dir(std::string_view agent);
fs::path project_skills_dir(const fs::path& project);

struct ProjectPath {
  std::string id;
  fs::path path;
};

// Every project's id and folder in the store's order; empty when the store fails.
std::vector<ProjectPath> project_paths(db::Database& db);

// The managed skills folders: Claude Code's, Codex's, then each project's.
std::vector<fs::path> skill_home_dirs(db::Database& db);

struct InstalledSkill : SkillSummary {
  std::string scope;  // "machine" or "project"
  std::optional<std::string> project_id;
  std::string agent;  // "claude" or "codex"
  std::vector<std::string> files;
  std::string source;
  std::string from;
  std::vector<std::string> scripts;
  std::vector<std::string> network;
};
PELKO_JSON_WRITER(InstalledSkill, dir, name, description, version, scope, project_id, agent, files,
                  source, from, scripts, network)

OJson to_json(const InstalledSkill& skill);

std::optional<InstalledSkill> read_installed_skill(const fs::path& entry, const std::string& scope,
                                                   const std::optional<std::string>& project_id,
                                                   const std::string& agent);
std::vector<InstalledSkill> read_skills_in(const fs::path& folder, const std::string& scope,
                                           const std::optional<std::string>& project_id,
                                           const std::string& agent);
std::vector<InstalledSkill> list_installed_skills(const std::vector<ProjectPath>& projects);

// The answer of `skills_installed`.
OJson installed_skills_json(db::Database& db);

}  // namespace pelko::skills
