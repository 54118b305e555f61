#include "skills/skill_install.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "db/store.h"
#include "platform/fd.h"
#include "platform/text.h"
#include "skills/skill_files.h"
#include "skills/skill_homes.h"

namespace pelko::skills {

namespace {

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_normal_name(const fs::path& name) {
  const auto& n = name.native();
  return !n.empty() && n != "." && n != "..";
}

std::expected<void, std::string> copy_tree(const fs::path& root, const fs::path& source,
                                           const fs::path& destination,
                                           std::set<fs::path>& ancestors) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    const fs::path name = entry.filename();
    if (name == ".git") continue;
    const auto own = fs::symlink_status(entry, ec);
    if (ec) continue;
    const fs::path resolved = fs::canonical(entry, ec);
    if (ec) continue;  // a link to nothing, or into a loop of links
    if (fs::is_symlink(own) && !resolves_within(resolved, root)) continue;
    if (fs::is_directory(resolved, ec)) {
      if (ancestors.contains(resolved)) continue;
      ancestors.insert(resolved);
      auto done = copy_tree(root, entry, destination / name, ancestors);
      ancestors.erase(resolved);
      if (!done) return done;
      continue;
    }
    const fs::path target = destination / name;
    fs::copy_file(resolved, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec.message());
    fs::permissions(target, fs::status(resolved).permissions(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  return {};
}

std::vector<std::string> accepted_agents(const std::vector<std::string>& agents) {
  std::vector<std::string> out;
  for (const auto& a : agents) {
    if (is_agent_provider(a)) out.push_back(a);
  }
  return out;
}

std::optional<std::string> read_bytes(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string skill_folder_name(std::string_view name) {
  const std::string lower = text::to_lower(text::trim(name));
  std::string out;
  for (std::size_t pos = 0; pos < lower.size();) {
    const unsigned char c = static_cast<unsigned char>(lower[pos]);
    const std::size_t at = pos;
    text::next_char(lower, pos);
    const bool keep = pos == at + 1 && (std::isalnum(c) || c == '_');
    out += keep ? static_cast<char>(c) : '-';
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

bool is_agent_provider(std::string_view name) {
  return name == "claude" || name == "codex";
}

std::expected<void, std::string> copy_skill_folder(const fs::path& source,
                                                   const fs::path& destination) {
  std::error_code ec;
  const fs::path root = fs::canonical(source, ec);
  if (ec) return std::unexpected(ec.message());
  std::set<fs::path> ancestors{root};
  return copy_tree(root, source, destination, ancestors);
}

std::expected<void, std::string> write_skill_source(const fs::path& installed,
                                                    const std::string& from,
                                                    const fs::path& reviewed) {
  if (from.empty()) return {};
  auto content = read_utf8_file(reviewed / "SKILL.md");
  Origin origin{from, git_source_label(reviewed),
                parse_skill_front_matter(content ? *content : "").version};
  const fs::path file = installed / kOriginFile;
  std::error_code ec;
  fs::remove(file, ec);  // a link in its place is replaced, never written through
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(fd::errno_text(errno));
  out << origin_text(origin);
  out.close();
  if (!out) return std::unexpected(fd::errno_text(errno));
  return {};
}

std::expected<std::vector<std::string>, std::string> install_skill(
    db::Database& db, const fs::path& dir, const std::string& name, const std::string& scope,
    const std::optional<std::string>& project_id, const std::vector<std::string>& agents,
    const std::optional<std::string>& from) {
  if (scope != "machine" && scope != "project") {
    return std::unexpected(
        "Install on this machine or in a project; for the workspace, Pelko installs it.");
  }
  std::vector<fs::path> targets;
  if (scope == "project") {
    if (!project_id) return std::unexpected("Choose the project.");
    auto project = db::load_project(db, *project_id);
    if (!project) return std::unexpected(std::move(project.error()));
    targets.push_back(project_skills_dir(project->path));
  } else {
    for (const auto& agent : accepted_agents(agents)) targets.push_back(agent_skills_dir(agent));
    if (targets.empty()) return std::unexpected("Choose Claude Code, Codex or both.");
  }
  if (!is_regular(dir / "SKILL.md"))
    return std::unexpected("Read the source first: this folder is not a skill.");
  const std::string folder = skill_folder_name(name);
  if (folder.empty()) return std::unexpected("This skill has no usable name.");
  for (const auto& target : targets) {
    std::error_code ec;
    if (fs::exists(target / folder, ec)) {
      return std::unexpected(name + " is already installed in " + path_text(target) +
                             ": uninstall it first.");
    }
  }
  std::vector<std::string> installed;
  for (const auto& target : targets) {
    const fs::path destination = target / folder;
    if (auto copied = copy_skill_folder(dir, destination); !copied)
      return std::unexpected(copied.error());
    if (auto written = write_skill_source(destination, from.value_or(""), dir); !written)
      return std::unexpected(written.error());
    installed.push_back(path_text(destination));
  }
  return installed;
}

bool is_managed_skill_dir(db::Database& db, const fs::path& dir) {
  if (!is_normal_name(dir.filename())) return false;
  const fs::path parent = dir.parent_path();
  if (parent.empty()) return false;
  std::error_code ec;
  const fs::path resolved = fs::canonical(parent, ec);
  if (ec) return false;
  for (const auto& home : skill_home_dirs(db)) {
    const fs::path managed = fs::canonical(home, ec);
    if (!ec && managed == resolved) return true;
  }
  return false;
}

std::expected<void, std::string> uninstall_skill(db::Database& db, const fs::path& dir) {
  if (!is_managed_skill_dir(db, dir) || !is_regular(dir / "SKILL.md"))
    return std::unexpected(kNotInstalledSkill);
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(dir, ec))) {
    fs::remove(dir, ec);  // the link only, never what it points to
  } else {
    fs::remove_all(dir, ec);
  }
  if (ec) return std::unexpected(ec.message());
  return {};
}

OJson to_json(const SkillUpdateCheck& c) {
  OJson o;
  o["dir"] = c.dir;
  o["review"] = to_json(c.review);
  o["added"] = text_array(c.added);
  o["removed"] = text_array(c.removed);
  o["changed"] = text_array(c.changed);
  return o;
}

std::vector<std::string> files_missing_from(const std::vector<std::string>& these,
                                            const std::vector<std::string>& other) {
  const std::set<std::string> known(other.begin(), other.end());
  std::vector<std::string> out;
  for (const auto& f : these) {
    if (!known.contains(f)) out.push_back(f);
  }
  return out;
}

std::vector<std::string> changed_files(const fs::path& installed, const fs::path& fresh,
                                       const std::vector<std::string>& old_list,
                                       const std::vector<std::string>& new_list) {
  const std::set<std::string> old_set(old_list.begin(), old_list.end());
  std::vector<std::string> out;
  for (const auto& f : new_list) {
    if (!old_set.contains(f)) continue;
    if (read_bytes(installed / f) != read_bytes(fresh / f)) out.push_back(f);
  }
  return out;
}

std::expected<std::optional<SkillUpdateCheck>, std::string> check_skill_update(
    const fs::path& installed, const fs::path& scratch) {
  const auto origin = read_skill_origin(installed);
  if (!origin) {
    return std::unexpected(
        "The app did not install this skill: it does not know where it came from.");
  }
  auto review = fetch_skill(origin->from, scratch);
  if (!review) return std::unexpected(std::move(review.error()));
  const auto old_list = list_skill_files(installed);
  const auto new_list = list_skill_files(review->dir);
  SkillUpdateCheck check;
  check.dir = path_text(installed);
  check.added = files_missing_from(new_list, old_list);
  check.removed = files_missing_from(old_list, new_list);
  check.changed = changed_files(installed, review->dir, old_list, new_list);
  if (check.added.empty() && check.removed.empty() && check.changed.empty()) return std::nullopt;
  check.review = std::move(*review);
  return check;
}

std::expected<void, std::string> apply_skill_update(db::Database& db, const fs::path& dir,
                                                    const fs::path& newer) {
  std::string from;
  const std::string dir_text = path_text(dir);
  for (const auto& s : list_installed_skills(project_paths(db))) {
    if (s.dir == dir_text) {
      from = s.from;
      break;
    }
  }
  if (!is_managed_skill_dir(db, dir) || !is_regular(dir / "SKILL.md") ||
      !is_regular(newer / "SKILL.md"))
    return std::unexpected(kNotInstalledSkill);
  const fs::path parent = dir.parent_path();
  const std::string own = dir.filename().string();
  const fs::path staging = parent / ("." + own + "-update");
  const fs::path backup = parent / ("." + own + "-backup");
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (auto copied = copy_skill_folder(newer, staging); !copied) return copied;
  if (auto written = write_skill_source(staging, from, newer); !written) return written;
  fs::remove_all(backup, ec);
  fs::rename(dir, backup, ec);
  if (ec) return std::unexpected(ec.message());
  fs::rename(staging, dir, ec);
  if (ec) {
    std::error_code back;
    fs::rename(backup, dir, back);
    return std::unexpected(ec.message());
  }
  fs::remove_all(backup, ec);
  return {};
}

}  // namespace pelko::skills
