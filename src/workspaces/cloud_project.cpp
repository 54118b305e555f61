/*
 * Relates local projects to the projects of a cloud layout, a JSON array of workspaces that hold
 * projects, which in turn hold repositories. match_layout_project() is the centre: it prefers the
 * link stored in the settings and falls back on the address of the folder's origin, which
 * layout_candidates() looks up among the repositories. cloud_project_of_folder() and
 * assignment_rows() gather the link and the origin for it. The remaining functions shape search
 * answers, spending and project lists for display. JSON of the wrong shape leads to an empty or
 * shorter result, not to an error.
 */
#include "workspaces/cloud_project.h"

#include <algorithm>

#include "db/store.h"
#include "git/git.h"
#include "platform/text.h"

namespace pelko::workspaces {

namespace {

// The layout's first workspace with exactly this slug.
const Json* find_workspace(const Json& layout, std::string_view slug) {
  // The answer points into `layout`, so it must not be used after the layout is gone or changed.
  if (!layout.is_array()) return nullptr;
  for (const auto& ws : layout) {
    if (auto s = json_string(ws, "slug"); s && *s == slug) return &ws;
  }
  return nullptr;
}

// A cloud project as the overview lists it.
struct ProjectEntry {
  std::string key;
  std::string name;
};
PELKO_JSON_WRITER(ProjectEntry, key, name)

}  // namespace

// The one place that forms the settings key: project "p1" has its link under
// "workspace.project.p1".
std::string project_link_key(std::string_view project_id) {
  return "workspace.project." + std::string(project_id);
}

std::optional<ProjectLink> read_project_link(db::Database& db, std::string_view project_id) {
  auto value = db::get_setting(db, project_link_key(project_id));
  // A value that is absent, does not parse, is no object or lacks one of the two strings counts as
  // no link. An empty workspace string does pass: match_layout_project() takes it as the choice of
  // no workspace.
  if (!value || !*value) return std::nullopt;
  auto parsed = parse_json(**value);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto ws = json_string(*parsed, "workspace");
  auto project = json_string(*parsed, "project");
  if (!ws || !project) return std::nullopt;
  return ProjectLink{*ws, *project};
}

// Finds the projects that hold the repository, either by its own path or through a group, with
// paths compared without regard to case. A project appears at most once, however many of its
// entries would match.
std::vector<RepoCandidate> layout_candidates(const Json& layout, std::string_view repository_path) {
  std::vector<RepoCandidate> out;
  if (!layout.is_array()) return out;
  std::string target = text::to_lower(repository_path);
  for (const auto& ws : layout) {
    const Json* projects = json_array(ws, "projects");
    if (!projects) continue;
    for (const auto& project : *projects) {
      const Json* repos = json_array(project, "repositories");
      if (!repos) continue;
      // Has three states: empty while nothing matches, true for a repository with this very path,
      // false for one that only a group covers.
      std::optional<bool> exact;
      for (const auto& r : *repos) {
        std::string p = text::to_lower(json_text(r, "path"));
        if (json_text(r, "kind") != "group") {
          if (p == target) exact = true;
        } else {
          // The slash keeps the match to whole path parts: group "acme" covers "acme/app" but not
          // "acmeworks/app". A repository outside the group's path can still belong to it as a
          // listed member.
          bool inside = target.starts_with(p + "/");
          if (!inside) {
            if (const Json* members = json_array(r, "members")) {
              inside = std::any_of(members->begin(), members->end(), [&](const Json& m) {
                return text::to_lower(json_text(m, "path")) == target;
              });
            }
          }
          if (inside) exact = false;
        }
        if (exact) break;
      }
      // Tests for a value, not for true, so a project matched through a group is listed as well.
      if (!exact) continue;
      out.push_back(RepoCandidate{json_text(ws, "slug"), json_text(ws, "name"),
                                  json_text(project, "key"), json_text(project, "name"),
                                  std::nullopt, "Owner", *exact});
    }
  }
  // Exact matches come first, and the stable sort keeps the layout's order among equals.
  // match_layout_project() relies on this when it takes the front one.
  std::stable_sort(out.begin(), out.end(), [](const RepoCandidate& a, const RepoCandidate& b) {
    return a.exact > b.exact;
  });
  return out;
}

// Tries the sources in order: a link to no workspace, a link that cannot be checked for want of a
// layout, a link found in the layout, then the origin. `chosen` is set only where a link decided.
// If nothing fits, the row carries the project's id alone.
ProjectAssignment match_layout_project(std::string_view project_id,
                                       const std::optional<std::string>& origin,
                                       const std::optional<ProjectLink>& link, const Json* layout) {
  ProjectAssignment a;
  a.project_id = std::string(project_id);
  if (link && link->workspace.empty()) {
    a.chosen = true;
    return a;
  }
  if (link && !layout) {
    a.workspace = link->workspace;
    a.project = link->project;
    a.chosen = true;
    return a;
  }
  // A link counts here only if the layout still has both its workspace and its project. Otherwise
  // control falls through to the origin, and the result is not marked as chosen.
  if (link && layout && layout->is_array()) {
    for (const auto& ws : *layout) {
      if (json_string(ws, "slug") != link->workspace) continue;
      const Json* projects = json_array(ws, "projects");
      if (!projects) continue;
      for (const auto& project : *projects) {
        if (json_string(project, "key") != link->project) continue;
        a.workspace = link->workspace;
        a.project = link->project;
        a.project_name = json_text(project, "name");
        a.chosen = true;
        return a;
      }
    }
  }
  if (origin && layout) {
    auto candidates = layout_candidates(*layout, *origin);
    if (!candidates.empty()) {
      a.workspace = candidates.front().workspace;
      a.project = candidates.front().project;
      a.project_name = candidates.front().project_name;
    }
  }
  return a;
}

std::optional<CloudProjectMatch> cloud_project_of_folder(db::Database& db,
                                                         std::string_view project_id,
                                                         std::string_view folder,
                                                         const Json& layout) {
  auto origin = git::folder_origin_address(folder);
  auto link = read_project_link(db, project_id);
  ProjectAssignment m = match_layout_project(project_id, origin, link, &layout);
  // Also ends here when the link says no workspace, so that choice is never overridden by a
  // matching origin.
  if (!m.workspace || !m.project) return std::nullopt;
  const Json* ws = find_workspace(layout, *m.workspace);
  if (!ws) return std::nullopt;
  std::string name = json_string(*ws, "name").value_or(*m.workspace);
  return CloudProjectMatch{name, *m.workspace, *m.project, m.project_name.value_or("")};
}

std::vector<std::pair<db::Project, CloudProjectMatch>> link_local_projects(
    const std::vector<db::Project>& projects, db::Database& db, const Json& layout) {
  std::vector<std::pair<db::Project, CloudProjectMatch>> out;
  // Projects without a match are left out, so the result can be shorter than `projects` and is not
  // to be paired with it by index.
  for (const auto& p : projects) {
    if (auto m = cloud_project_of_folder(db, p.id, p.path, layout)) out.emplace_back(p, *m);
  }
  return out;
}

// A project without a workspace slug or a key gives no candidate. One whose repositories do not
// match still does, with `exact` false, and groups are not looked into.
std::optional<RepoCandidate> search_candidate(const Json& project, std::string_view repository_path,
                                              const Json& layout) {
  auto slug = json_string(project, "workspaceSlug");
  if (!slug) return std::nullopt;
  bool exact = false;
  if (const Json* repos = json_array(project, "repositories")) {
    std::string target = text::ascii_lowered(repository_path);
    exact = std::any_of(repos->begin(), repos->end(), [&](const Json& r) {
      // The test for a path keeps an entry that has none from matching an empty repository_path.
      return json_text(r, "kind") != "group" && json_string(r, "path") &&
             text::ascii_lowered(json_text(r, "path")) == target;
    });
  }
  std::string workspace_name = *slug;
  if (const Json* ws = find_workspace(layout, *slug)) {
    if (auto n = json_string(*ws, "name")) workspace_name = *n;
  }
  auto key = json_string(project, "key");
  if (!key) return std::nullopt;
  return RepoCandidate{*slug,        workspace_name, *key, json_text(project, "name"),
                       std::nullopt, "Owner",        exact};
}

// Keeps the order of the answer; unlike layout_candidates() it does not move exact matches to the
// front.
std::vector<RepoCandidate> search_candidates(const Json& answer, std::string_view repository_path,
                                             const Json& layout) {
  std::vector<RepoCandidate> out;
  if (!answer.is_array()) return out;
  for (const auto& p : answer) {
    if (auto c = search_candidate(p, repository_path, layout)) out.push_back(std::move(*c));
  }
  return out;
}

std::vector<ProjectAssignment> assignment_rows(const std::vector<db::Project>& projects,
                                               db::Database& db, const Json* layout) {
  std::vector<ProjectAssignment> out;
  out.reserve(projects.size());
  for (const auto& p : projects) {
    // A namespace set on the project itself goes before link and origin, neither of which is read
    // then. An empty one means no workspace by choice, so only `chosen` is set.
    if (p.namespace_) {
      ProjectAssignment a;
      a.project_id = p.id;
      if (!p.namespace_->empty()) a.workspace = *p.namespace_;
      a.chosen = true;
      out.push_back(std::move(a));
      continue;
    }
    out.push_back(match_layout_project(p.id, git::folder_origin_address(p.path),
                                       read_project_link(db, p.id), layout));
  }
  return out;
}

std::vector<ProjectSpend> spend_rows(const std::vector<db::Project>& projects,
                                     const std::vector<std::pair<std::string, double>>& today,
                                     const std::vector<std::pair<std::string, double>>& month) {
  // A project missing from a list has spent 0; if an id occurs twice, the first amount counts.
  auto lookup = [](const std::vector<std::pair<std::string, double>>& list, const std::string& id) {
    for (const auto& [pid, amount] : list) {
      if (pid == id) return amount;
    }
    return 0.0;
  };
  std::vector<ProjectSpend> out;
  out.reserve(projects.size());
  for (const auto& p : projects)
    out.push_back(ProjectSpend{p.id, lookup(today, p.id), lookup(month, p.id)});
  return out;
}

OJson project_entries(const Json& projects) {
  OJson out = OJson::array();
  if (!projects.is_array()) return out;
  for (const auto& p : projects)
    out.push_back(ProjectEntry{json_text(p, "key"), json_text(p, "name")});
  return out;
}

std::optional<std::string> remote_host(std::string_view address) {
  std::string_view a = text::trim(address);
  std::string_view host;
  if (auto scheme = a.find("://"); scheme != std::string_view::npos) {
    host = a.substr(scheme + 3);
    host = host.substr(0, host.find('/'));
  } else {
    auto colon = a.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = a.substr(0, colon);
  }
  // The user part goes before the port is cut, since it may hold a colon of its own:
  // "user:word@host:22" would otherwise end as "user".
  if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  host = host.substr(0, host.find(':'));
  if (host.empty()) return std::nullopt;
  return text::to_lower(host);
}

}  // namespace pelko::workspaces
