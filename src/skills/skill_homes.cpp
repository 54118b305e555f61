/*
 * Builds the list of installed skills from the folders where the agents keep them. Environment
 * variables and the home folder give the machine folders, and the database gives the project ones.
 * list_installed_skills passes each folder with its scope and agent to read_skills_in, which tries
 * every entry as a skill through read_installed_skill. An entry that is no readable skill is
 * dropped without an error, and a folder that cannot be opened adds nothing.
 */
#include "skills/skill_homes.h"

#include <algorithm>
#include <cstdlib>

#include "db/store.h"
#include "platform/text.h"
#include "skills/skill_files.h"

namespace pelko::skills {

// A variable set to an empty text counts as set, so callers do not move on to their fallback.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

fs::path home_dir() {
  if (auto home = env_text("HOME")) return *home;
  if (auto profile = env_text("USERPROFILE")) return *profile;
  return {};
}

// The override replaces the whole .claude folder, not its parent: with /x set, skills are looked
// for in /x/skills.
fs::path claude_home() {
  if (auto set = env_text("PELKO_DESKTOP_CLAUDE_HOME")) return *set;
  return home_dir() / ".claude";
}

fs::path codex_home() {
  if (auto set = env_text("PELKO_DESKTOP_CODEX_HOME")) return *set;
  return home_dir() / ".codex";
}

fs::path agent_skills_dir(std::string_view agent) {
  return (agent == "codex" ? codex_home() : claude_home()) / "skills";
}

fs::path project_skills_dir(const fs::path& project) {
  return project / ".claude" / "skills";
}

std::vector<ProjectPath> project_paths(db::Database& db) {
  std::vector<ProjectPath> out;
  auto projects = db::list_projects(db);
  if (!projects) return out;
  for (const auto& p : *projects) out.push_back({p.id, p.path});
  return out;
}

// When the store fails, project_paths is empty and the two machine folders still come back.
std::vector<fs::path> skill_home_dirs(db::Database& db) {
  std::vector<fs::path> dirs{agent_skills_dir("claude"), agent_skills_dir("codex")};
  for (const auto& p : project_paths(db)) dirs.push_back(project_skills_dir(p.path));
  return dirs;
}

OJson to_json(const InstalledSkill& s) {
  return s;
}

// Gives none unless the entry is a folder whose SKILL.md lies inside it and reads as UTF-8 within
// the size limit. The entry may itself be a link to a folder elsewhere, since is_directory follows
// links.
std::optional<InstalledSkill> read_installed_skill(const fs::path& entry, const std::string& scope,
                                                   const std::optional<std::string>& project_id,
                                                   const std::string& agent) {
  std::error_code ec;
  if (!fs::is_directory(entry, ec)) return std::nullopt;
  if (!has_skill_md(entry)) return std::nullopt;
  auto content = read_utf8_file(entry / "SKILL.md");
  if (!content) return std::nullopt;
  const FrontMatter fm = parse_skill_front_matter(*content);
  InstalledSkill s{summarize_skill(entry, fm)};
  const auto origin = read_skill_origin(entry);
  const FolderScan scan = find_network_addresses(entry);
  s.scripts = scan.scripts;
  s.network = scan.network;
  // The origin file's source wins; git is run only when that file is absent, invalid or has an
  // empty source.
  s.source = origin && !origin->source.empty() ? origin->source : git_source_label(entry);
  s.from = origin ? origin->from : "";
  s.files = list_skill_files(entry);
  s.scope = scope;
  s.project_id = project_id;
  s.agent = agent;
  return s;
}

std::vector<InstalledSkill> read_skills_in(const fs::path& folder, const std::string& scope,
                                           const std::optional<std::string>& project_id,
                                           const std::string& agent) {
  std::vector<InstalledSkill> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto skill = read_installed_skill(it->path(), scope, project_id, agent))
      out.push_back(std::move(*skill));
  }
  // Sorts by name without regard to letter case. Names that compare equal stay in the order the
  // directory gave them.
  std::stable_sort(out.begin(), out.end(), [](const InstalledSkill& a, const InstalledSkill& b) {
    return text::to_lower(a.name) < text::to_lower(b.name);
  });
  return out;
}

// Sorting happens within each folder, so the result stays grouped: Claude Code's machine skills,
// Codex's, then each project's in the order given. Project skills carry the agent "claude" because
// project_skills_dir points into .claude.
std::vector<InstalledSkill> list_installed_skills(const std::vector<ProjectPath>& projects) {
  auto all = read_skills_in(agent_skills_dir("claude"), "machine", std::nullopt, "claude");
  auto codex = read_skills_in(agent_skills_dir("codex"), "machine", std::nullopt, "codex");
  all.insert(all.end(), codex.begin(), codex.end());
  for (const auto& p : projects) {
    auto more = read_skills_in(project_skills_dir(p.path), "project", p.id, "claude");
    all.insert(all.end(), more.begin(), more.end());
  }
  return all;
}

OJson installed_skills_json(db::Database& db) {
  OJson out = OJson::array();
  for (const auto& s : list_installed_skills(project_paths(db))) out.push_back(to_json(s));
  return out;
}

}  // namespace pelko::skills
