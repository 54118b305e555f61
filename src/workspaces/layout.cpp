/*
 * Turns the cloud's JSON layout into repositories with a fixed folder each, and tells what is in
 * those folders now. The root folder comes from the environment, and the workspace slug, project
 * key and repository name are made safe as folder names and appended to it. Classification then
 * matches each repository against the origins of local projects and looks at the disk only when
 * none matches. Malformed layout parts are skipped, not reported.
 */
#include "workspaces/layout.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "git/git.h"
#include "pelko/cloud_client.h"
#include "pelko/env_file.h"
#include "pelko/workspace.h"
#include "platform/text.h"

namespace pelko::workspaces {

namespace {

// Spelled out as ASCII ranges so the result does not depend on the locale and bytes of multi-byte
// characters never pass.
bool is_slug_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The text after the last "/", or the whole path without one: "team/sub/app" gives "app".
std::string last_segment(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::expected<Json, std::string> workspace_layout() {
  return cloud::workspace_layout();
}

std::expected<std::string, std::string> workspace_slug() {
  return cloud::workspace_slug();
}

// PELKO_WORKSPACES is used as it stands; otherwise "pelko" is appended to the home folder, so
// HOME=/home/me gives /home/me/pelko. Without a home the result is the relative path "pelko".
std::filesystem::path workspaces_root() {
  auto utf8_var = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // A value that is not valid UTF-8 counts as unset, so the next variable gets its turn.
    if (!v || !text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
  };
  if (auto w = utf8_var("PELKO_WORKSPACES"); w && !w->empty()) return *w;
  std::string home;
  if (auto h = utf8_var("HOME")) {
    home = *h;
  } else if (auto p = utf8_var("USERPROFILE")) {
    home = *p;
  }
  if (!home.empty() && !home.ends_with('/')) home += '/';
  return home + "pelko";
}

// Maps a cloud name to a single path component: ASCII letters, digits, "-", "_" and "." stay, and
// each other character becomes "-". "a/b c." gives "a-b-c". Different names can map to the same
// result.
std::string safe_folder_name(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[pos]);
    if (c < 0x80) {
      bool keep = is_slug_char(static_cast<char>(c)) || c == '.';
      out += keep ? static_cast<char>(c) : '-';
      ++pos;
      continue;
    }
    // One "-" for the whole multi-byte character.
    std::size_t start = pos;
    text::next_char(name, pos);
    // Guarantees progress when the decoder does not advance on a malformed byte.
    if (pos <= start) pos = start + 1;
    out += '-';
  }
  // Dropping outer dots keeps "." and ".." from acting as path steps and avoids hidden folders;
  // ".." ends up empty and becomes "unnamed".
  std::string_view v = out;
  while (v.starts_with('.')) v.remove_prefix(1);
  while (v.ends_with('.')) v.remove_suffix(1);
  if (v.empty()) return "unnamed";
  return std::string(v);
}

// Works per project: collect the entries, drop duplicates, then name the folders. The names depend
// on the whole set, so naming has to wait until every entry is known.
std::vector<LayoutRepository> parse_workspace_layout(const Json& layout,
                                                     const std::filesystem::path& root) {
  std::vector<LayoutRepository> out;
  if (!layout.is_array()) return out;
  for (const auto& ws : layout) {
    const Json* projects = json_array(ws, "projects");
    if (!projects) continue;
    std::string slug = json_text(ws, "slug");
    for (const auto& project : *projects) {
      // Direct repositories first, then the members of each group.
      std::vector<const Json*> entries;
      if (const Json* repos = json_array(project, "repositories")) {
        for (const auto& r : *repos) {
          if (json_text(r, "kind") != "group") entries.push_back(&r);
        }
        for (const auto& r : *repos) {
          if (json_text(r, "kind") != "group") continue;
          if (const Json* members = json_array(r, "members")) {
            for (const auto& m : *members) entries.push_back(&m);
          }
        }
      }
      std::vector<std::pair<std::string, std::string>> kept;  // path, clone url
      for (const Json* e : entries) {
        // Both texts are required, since an entry without a clone address could not be cloned.
        if (!json_string_ptr(*e, "path") || !json_string_ptr(*e, "cloneUrl")) continue;
        std::string path = json_text(*e, "path");
        // Of paths that differ only in ASCII case the first is kept, so a direct repository wins
        // over the same one in a group.
        bool seen = std::any_of(kept.begin(), kept.end(),
                                [&](const auto& k) { return text::ascii_iequals(k.first, path); });
        if (!seen) kept.emplace_back(path, json_text(*e, "cloneUrl"));
      }
      if (kept.empty()) continue;
      std::map<std::string, int> segment_count;
      for (const auto& k : kept) ++segment_count[last_segment(k.first)];
      std::string key = json_text(project, "key");
      for (auto& [path, url] : kept) {
        std::string name = last_segment(path);
        // With "team/app", "ops/app" and "ops/web" the segment "app" counts 2, so the folders are
        // "team-app", "ops-app" and "web". Adding a repository with an equal last segment
        // therefore changes the folder expected for the existing one.
        if (segment_count[name] > 1) {
          name = path;
          std::replace(name.begin(), name.end(), '/', '-');
        }
        out.push_back(LayoutRepository{
            slug, key, path, url,
            root / safe_folder_name(slug) / safe_folder_name(key) / safe_folder_name(name)});
      }
    }
  }
  return out;
}

// Empty means a clone may go there, ThisRepository that it is already there, and Other that the
// folder must be left alone.
FolderRepositoryState folder_repository_state(const std::filesystem::path& folder,
                                              std::string_view repository_path) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(folder / ".git", ec))) {
    auto origin = git::folder_origin_address(folder.string());
    if (origin && text::ascii_iequals(*origin, repository_path))
      return FolderRepositoryState::ThisRepository;
    // A ".git" whose origin is missing or different counts as foreign.
    return FolderRepositoryState::Other;
  }
  std::filesystem::directory_iterator it(folder, ec);
  if (!ec) {
    // A fresh iterator equal to the end iterator means the folder has no entries, hidden ones
    // included.
    return it == std::filesystem::directory_iterator() ? FolderRepositoryState::Empty
                                                       : FolderRepositoryState::Other;
  }
  // The folder could not be listed. If nothing exists at the path, a clone can create it; a plain
  // file, a dangling link or an unreadable folder is treated as occupied.
  std::error_code ec2;
  bool exists = std::filesystem::exists(std::filesystem::symlink_status(folder, ec2));
  return exists ? FolderRepositoryState::Other : FolderRepositoryState::Empty;
}

// Looks up each project's origin once, so callers can match many repositories against the list
// without asking git again. A project without an origin stays in the list.
std::vector<LocalProject> local_projects_of(const std::vector<db::Project>& projects) {
  std::vector<LocalProject> out;
  out.reserve(projects.size());
  for (const auto& p : projects)
    out.push_back(LocalProject{p.id, p.path, git::folder_origin_address(p.path)});
  return out;
}

// The state is "project", "clone", "folder" or "other"; a local project takes precedence over what
// the disk shows.
std::vector<WorkspaceRepositoryRow> classify_workspace_folder(
    const std::vector<LayoutRepository>& repositories, std::string_view workspace,
    std::string_view project_key, const std::vector<LocalProject>& local_projects) {
  std::vector<WorkspaceRepositoryRow> rows;
  for (const auto& r : repositories) {
    if (r.workspace != workspace || r.project != project_key) continue;
    WorkspaceRepositoryRow row;
    row.path = r.path;
    row.dir = text::utf8_lossy(r.folder.string());
    const LocalProject* chosen = nullptr;
    for (const auto& p : local_projects) {
      if (!p.origin || !text::ascii_iequals(*p.origin, r.path)) continue;
      if (!chosen) chosen = &p;
      // Among several projects with this origin, the one in the layout's own folder is preferred;
      // otherwise the first stays chosen.
      if (p.folder == row.dir) {
        chosen = &p;
        break;
      }
    }
    if (chosen) {
      row.state = "project";
      row.project_id = chosen->id;
      // The project's real folder, which can differ from `dir` when the person keeps the
      // repository elsewhere.
      row.folder = chosen->folder;
    } else {
      switch (folder_repository_state(r.folder, r.path)) {
        case FolderRepositoryState::Empty:
          row.state = "clone";
          break;
        case FolderRepositoryState::ThisRepository:
          row.state = "folder";
          row.folder = row.dir;
          break;
        case FolderRepositoryState::Other:
          row.state = "other";
          break;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Reads the direct entries only: group members are not expanded and duplicates stay, unlike in
// parse_workspace_layout. Projects with the key are collected from all workspaces.
std::vector<std::pair<std::string, std::string>> project_repository_paths(
    const Json& layout, std::string_view project_key) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!layout.is_array()) return out;
  for (const auto& ws : layout) {
    const Json* projects = json_array(ws, "projects");
    if (!projects) continue;
    for (const auto& project : *projects) {
      // The pointer check keeps a project without a key text from matching an empty `project_key`.
      if (!json_string_ptr(project, "key") || json_text(project, "key") != project_key) continue;
      const Json* repos = json_array(project, "repositories");
      if (!repos) continue;
      for (const auto& r : *repos) {
        if (json_string_ptr(r, "path") && json_string_ptr(r, "cloneUrl"))
          out.emplace_back(json_text(r, "path"), json_text(r, "cloneUrl"));
      }
    }
  }
  return out;
}

}  // namespace pelko::workspaces
