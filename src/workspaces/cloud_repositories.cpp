/*
 * Joins three sources of truth: the cloud's layout, the local projects in the database and the git
 * state of folders on disk. Repositories are matched across them by origin path, ignoring ASCII
 * case. Cloning looks for an existing local project first, then picks a layout repository, checks
 * its folder, fetches a token, runs git, adds the project and last saves the cloud link. The
 * listing functions read layout and projects once and combine them into JSON rows, while
 * inspecting and linking work on one folder the person picked. Failures travel as texts in
 * std::expected, and nothing is kept in memory between calls.
 */
#include "workspaces/cloud_repositories.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <utility>
#include <vector>

#include "db/store.h"
#include "git/clone.h"
#include "git/git.h"
#include "pelko/account.h"
#include "pelko/mcp.h"
#include "platform/files.h"
#include "platform/json_record.h"
#include "platform/tasks.h"
#include "platform/text.h"
#include "workspaces/cloud_project.h"
#include "workspaces/layout.h"

namespace pelko::workspaces {

namespace {

namespace fs = std::filesystem;

// Strips blanks, tabs and line ends from both ends, so one-line git output can be compared and
// stored without its newline.
std::string trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Shared by inspecting and linking, so both refuse a bad path with the same sentence.
std::string not_a_folder(std::string_view path) {
  return fmt::format("{} is not a folder of this machine.", path);
}

// The last component of `folder` as text (a trailing "/" aside), or `fallback` when it has none.
std::string folder_name(const fs::path& folder, std::string_view fallback) {
  // For "/src/app/" filename() is empty, so the parent path "/src/app" supplies "app". For "/"
  // there is no relative part and the fallback is used.
  fs::path last = folder.filename();
  if (last.empty() && folder.has_relative_path()) last = folder.parent_path().filename();
  std::string name = text::utf8_lossy(last.string());
  return name.empty() ? std::string(fallback) : name;
}

// One repository can sit in several cloud projects, each giving its own folder, so a full pair is
// tried first. If that pair does not hold the path, the first entry with the path wins, whatever
// its project. The result points into `list`, which must outlive it; null means the layout does
// not hold the path.
const LayoutRepository* choose_repository(const std::vector<LayoutRepository>& list,
                                          std::string_view path,
                                          const std::optional<std::string>& workspace,
                                          const std::optional<std::string>& project) {
  if (workspace && project) {
    for (const auto& r : list) {
      if (r.workspace == *workspace && r.project == *project && text::ascii_iequals(r.path, path))
        return &r;
    }
  }
  for (const auto& r : list) {
    if (text::ascii_iequals(r.path, path)) return &r;
  }
  return nullptr;
}

// Saves the link only when both halves are given; otherwise the project passes through and an
// earlier link stays untouched. A failed save is reported as an error although the project itself
// is already stored.
std::expected<db::Project, std::string> linked(db::Database& db, db::Project project,
                                               const std::optional<std::string>& workspace,
                                               const std::optional<std::string>& key) {
  if (!workspace || !key) return project;
  auto saved = db::save_project_workspace_link(db, project.id, *workspace, *key);
  if (!saved) return std::unexpected(saved.error());
  return project;
}

// Decides by what the target folder holds before a token is requested, so an occupied folder costs
// no cloud call and is not written to. The project is added only once the right repository is in
// place.
std::expected<db::Project, std::string> clone_into_folder(db::Database& db,
                                                          const LayoutRepository& repository,
                                                          const CloneSteps& steps) {
  switch (folder_repository_state(repository.folder, repository.path)) {
    case FolderRepositoryState::ThisRepository:
      // The repository is already there, perhaps from an earlier clone, so the folder is just
      // added as a project.
      return db::add_project(db, folder_name(repository.folder, repository.path),
                             repository.folder.string());
    case FolderRepositoryState::Other: {
      std::error_code ec;
      // symlink_status does not follow links, so a ".git" that is a file or a dangling link also
      // counts. The check only selects which of the two refusals the person reads.
      bool has_git = fs::exists(fs::symlink_status(repository.folder / ".git", ec));
      if (has_git)
        return std::unexpected(
            fmt::format("The folder {} holds another repository; {} was not cloned.",
                        repository.folder.string(), repository.path));
      return std::unexpected(
          fmt::format("The folder {} exists and is not a git repository; {} was not cloned.",
                      repository.folder.string(), repository.path));
    }
    case FolderRepositoryState::Empty:
      break;
  }
  auto report = [&](const std::string& step) {
    // An empty std::function throws when called, so callers that want no progress may pass one.
    if (steps) steps(step);
  };
  report(kAskingForToken);
  auto token = cloud::clone_credentials(repository.path);
  if (!token)
    return std::unexpected(
        fmt::format("Pelko gave no token to clone {}: {}", repository.path, token.error()));
  report(kCloning);
  // The token reaches git only as a header for the clone address's own https host, and git
  // follows no redirect with it.
  auto env = git::clone_env_without_redirects(repository.clone_url, *token);
  // The clone's own failure (git's text, the token masked) is told apart from the job's.
  auto cloned = tasks::spawn_blocking([&] {
                  // The lambda borrows the repository, the environment and `report` by reference;
                  // get() waits for the job, which keeps them alive while git runs.
                  return git::clone_repository_with_progress(repository.clone_url,
                                                             repository.folder, env, report);
                }).get();
  if (!cloned) return std::unexpected(cloned.error());
  // The token goes along so that it can be masked should git have repeated it in its output.
  if (!*cloned)
    return std::unexpected(clone_failure_text(repository.path, cloned->error(), *token));
  return db::add_project(db, folder_name(repository.folder, repository.path),
                         repository.folder.string());
}

// A local project with its cloud project, as the page lists them.
struct LinkedProject {
  // The id of the local project; the remaining members describe the cloud side.
  std::string project_id;
  std::string workspace;  // the workspace's name
  // The workspace's slug, the stable text links are saved with, as opposed to its display name
  // above.
  std::string slug;
  std::string key;
  std::string name;
};
PELKO_JSON_WRITER(LinkedProject, project_id, workspace, slug, key, name)

// One repository of a cloud project with the local project whose origin it is.
struct RepositoryRow {
  std::string path;
  // The folder the layout assigns to the repository, whether or not anything exists there. Bytes
  // that are not UTF-8 are replaced, so it is for display and comparison.
  std::string dir;
  // None when no local project has this origin.
  std::optional<std::string> project_id;
};
PELKO_JSON_WRITER(RepositoryRow, path, dir, project_id)

// One cloud project of a workspace with its repositories.
struct ProjectRepositories {
  std::string workspace;
  std::string workspace_name;
  std::string project;
  std::string project_name;
  // One row per repository with its local state, as classify_workspace_folder builds it; empty for
  // a project without clonable repositories.
  std::vector<WorkspaceRepositoryRow> repos;
};
PELKO_JSON_WRITER(ProjectRepositories, workspace, workspace_name, project, project_name, repos)

// What a folder is, with the cloud projects that may hold its repository.
struct FolderInspection {
  std::string path;
  bool is_repo = false;
  // Host and repository path without scheme, user or port, such as "host/team/app"; none when the
  // origin yields no repository path.
  std::optional<std::string> remote;
  std::string branch;
  // False also when git could not report a status, so it is only true on a successful, empty
  // answer.
  bool clean = false;
  // Becomes true once the layout was read. It stays false for a folder without a repository path,
  // because the layout is not requested then.
  bool signed_in = false;
  std::vector<RepoCandidate> candidates;
  std::optional<std::string> project_id;
  // Why the layout could not be read; the git facts beside it are still valid.
  std::optional<std::string> error;
  std::optional<std::string> origin;  // as git holds it: a local path gives no remote
};
PELKO_JSON_WRITER(FolderInspection, path, is_repo, remote, branch, clean, signed_in, candidates,
                  project_id, error, origin)

// The layout and the local projects, which every listing here starts from.
struct LayoutAndProjects {
  Json layout;
  std::vector<db::Project> projects;
};

// Both reads must succeed. The layout comes first, so its error is the one reported when both
// would fail.
std::expected<LayoutAndProjects, std::string> layout_and_projects(db::Database& db) {
  auto layout = workspace_layout();
  if (!layout) return std::unexpected(layout.error());
  auto projects = db::list_projects(db);
  if (!projects) return std::unexpected(projects.error());
  return LayoutAndProjects{std::move(*layout), std::move(*projects)};
}

// The git facts of one folder, gathered in a single blocking job. `address` is the origin as git
// prints it and `repository` the path derived from it, which can be none although an address
// exists.
struct FolderLook {
  bool is_repo = false;
  std::optional<std::string> address;
  std::optional<std::string> repository;
  std::string branch;
  bool clean = false;
};

// Outside a work tree the defaults are the answer and no further git command runs. A missing
// origin leaves both optionals empty but does not stop the branch and status lookups.
FolderLook look_at_folder(const std::string& folder) {
  FolderLook look;
  look.is_repo = git::is_git_work_tree(folder);
  if (!look.is_repo) return look;
  if (auto origin = git::run_git(folder, git::kOriginUrl)) {
    std::string address = trimmed(*origin);
    if (!address.empty()) {
      // The path has to be derived before the next line moves the address away.
      look.repository = git::repository_path_of_address(address);
      look.address = std::move(address);
    }
  }
  look.branch = git::current_branch_name(folder);
  auto status = git::run_git(folder, git::kStatusPorcelain);
  // Empty porcelain output means git lists no changes; a failed command counts as not clean.
  look.clean = status && trimmed(*status).empty();
  return look;
}

// Open initiatives of the cloud project; none when its plan cannot be read.
std::optional<std::int64_t> open_initiatives(std::string_view project) {
  auto plan = cloud::call_mcp_tool("list_plan", Json{{"project", std::string(project)}});
  if (!plan) return std::nullopt;
  const Json* initiatives = plan->is_object() ? json_array(*plan, "initiatives") : nullptr;
  // A plan that was read but has no initiatives array counts as 0, which the page can tell apart
  // from none.
  if (!initiatives) return 0;
  std::int64_t open = 0;
  for (const auto& i : *initiatives) {
    auto status = i.is_object() ? json_string(i, "status") : std::nullopt;
    // Anything not marked finished is open, including entries without a status: "done", "active"
    // and a missing status give 2.
    open += !status || (*status != "done" && *status != "archived");
  }
  return open;
}

// Asks the cloud first and falls back to the layout when the call fails. An answer without matches
// is not a failure, so it does not trigger the fallback.
std::vector<RepoCandidate> inspected_candidates(std::string_view repository, const Json& layout) {
  auto found =
      cloud::call_mcp_tool("find_projects_for_repository",
                           Json{{"codeHost", "gitlab"}, {"path", std::string(repository)}});
  if (!found) return layout_candidates(layout, repository);
  auto candidates = search_candidates(*found, repository, layout);
  // Exact matches move to the front while both groups keep the cloud's order; layout_candidates
  // already returns that arrangement.
  std::stable_partition(candidates.begin(), candidates.end(),
                        [](const RepoCandidate& c) { return c.exact; });
  return candidates;
}

}  // namespace

// Works from cheap to costly: a local project with this origin is answered without reading the
// layout or touching the folder, and only an unknown repository is cloned.
std::expected<db::Project, std::string> pelko_clone(db::Database& db, std::string_view path,
                                                    const std::optional<std::string>& workspace,
                                                    const std::optional<std::string>& project,
                                                    const CloneSteps& steps) {
  std::optional<std::string> pair_workspace;
  std::optional<std::string> pair_project;
  // Half a pair, or an empty text in it, is dropped entirely, so it neither steers the choice of
  // repository nor changes a saved link.
  if (workspace && project && !workspace->empty() && !project->empty()) {
    pair_workspace = workspace;
    pair_project = project;
  }

  auto projects = db::list_projects(db);
  if (!projects) return std::unexpected(projects.error());
  for (const auto& p : *projects) {
    auto origin = git::folder_origin_address(p.path);
    // The first project with the origin wins, wherever its folder lies. A given pair replaces its
    // link even though nothing is cloned.
    if (origin && text::ascii_iequals(*origin, path))
      return linked(db, p, pair_workspace, pair_project);
  }

  auto layout = workspace_layout();
  if (!layout) return std::unexpected(layout.error());
  // `chosen` points into this vector, so it has to stay alive until the clone is done.
  auto repositories = parse_workspace_layout(*layout, workspaces_root());
  const LayoutRepository* chosen =
      choose_repository(repositories, path, pair_workspace, pair_project);
  if (!chosen) return std::unexpected(std::string(kNotClonable));
  auto added = clone_into_folder(db, *chosen, steps);
  if (!added) return std::unexpected(added.error());
  // The link comes last because it needs the new project's id. If saving fails, the clone and the
  // project remain, and a repeated call finds them by origin and only has the link to save.
  return linked(db, std::move(*added), pair_workspace, pair_project);
}

// Masks the token, then sorts the text into refused, unreachable or missing by searching a
// lower-case copy, and otherwise quotes git's last non-empty line. Masking must come first, since
// that line is taken from the same text.
std::string clone_failure_text(std::string_view name, std::string_view failure,
                               std::string_view token) {
  std::string masked(failure);
  // An empty token would match at every position and the replacing loop would never end.
  if (!token.empty()) {
    // The ellipsis takes 3 bytes in UTF-8, so the search resumes right behind it: a token found at
    // 10 is replaced and the next search starts at 13.
    for (std::size_t at = masked.find(token); at != std::string::npos;
         at = masked.find(token, at + 3))
      masked.replace(at, token.size(), "\u2026");
  }
  std::string lower = text::to_lower(masked);
  auto any_of = [&](std::initializer_list<std::string_view> words) {
    for (auto w : words)
      if (lower.find(w) != std::string::npos) return true;
    return false;
  };
  // The groups are tried in order and the first hit decides: a text with both "authentication
  // failed" and "not found" is reported as a refusal.
  if (any_of({"authentication failed", "could not read username", "403", "401", "permission denied",
              "access denied", "not authorized"}))
    return fmt::format(
        "The code host refused Pelko's clone token for {}. Check that your GitLab account can read "
        "it, then try again.",
        name);
  if (any_of({"could not resolve host", "failed to connect", "connection timed out",
              "connection refused", "network is unreachable", "timed out"}))
    return fmt::format(
        "The code host of {} could not be reached. Check the connection and try again.", name);
  if (any_of({"not found", "does not appear to be a git repository", "does not exist"}))
    return fmt::format(
        "The code host has no repository {} at the address Pelko knows. Check the link on {}.",
        name, kWebSiteHost);
  // Later non-empty lines overwrite earlier ones, so trailing blank lines do not hide the final
  // message.
  std::string last;
  std::size_t start = 0;
  while (start <= masked.size()) {
    std::size_t end = masked.find('\n', start);
    // The last line may lack a newline. For "a\nb" the ends are 1 and 3, and start then becomes 4,
    // past the size of 3, which ends the loop.
    if (end == std::string::npos) end = masked.size();
    std::string line = trimmed(std::string_view(masked).substr(start, end - start));
    if (!line.empty()) last = line;
    start = end + 1;
  }
  // The sentence built below already says that the clone failed, so this prefix is removed,
  // however often it is repeated, to avoid saying it twice.
  constexpr std::string_view kPrefix = "The repository could not be cloned:";
  while (last.starts_with(kPrefix)) last = trimmed(std::string_view(last).substr(kPrefix.size()));
  if (last.empty()) return fmt::format("{} could not be cloned.", name);
  return fmt::format("{} could not be cloned: {}", name, last);
}

// Filters by project key alone, so equal keys in two workspaces would both contribute rows. An
// unknown key gives an empty array, not an error.
std::expected<OJson, std::string> pelko_repositories(db::Database& db,
                                                     std::string_view project_key) {
  auto known = layout_and_projects(db);
  if (!known) return std::unexpected(known.error());
  // Looks up the origins once, ahead of the loop, instead of once per repository.
  auto local = local_projects_of(known->projects);
  OJson out = OJson::array();
  for (const auto& r : parse_workspace_layout(known->layout, workspaces_root())) {
    if (r.project != project_key) continue;
    RepositoryRow row{.path = r.path, .dir = text::utf8_lossy(r.folder.string())};
    for (const auto& p : local) {
      if (p.origin && text::ascii_iequals(*p.origin, r.path)) {
        row.project_id = p.id;
        // The first local project in database order is reported when several share the origin.
        break;
      }
    }
    out.push_back(row);
  }
  return out;
}

// Reads layout and projects first, then does the git and disk lookups for all groups in one
// blocking job that shares a single list of origins.
std::expected<OJson, std::string> pelko_workspace_repositories(db::Database& db,
                                                               std::string_view workspace) {
  auto known = layout_and_projects(db);
  if (!known) return std::unexpected(known.error());
  return tasks::run_blocking([&] {
    const Json& layout = known->layout;
    auto local = local_projects_of(known->projects);
    auto repositories = parse_workspace_layout(layout, workspaces_root());
    OJson groups = OJson::array();
    // A layout of another shape gives an empty list, the same as an unknown slug.
    if (!layout.is_array()) return groups;
    for (const auto& ws : layout) {
      std::string slug = json_text(ws, "slug");
      if (!workspace.empty() && slug != workspace) continue;
      const Json* cloud_projects = json_array(ws, "projects");
      if (!cloud_projects) continue;
      auto name = json_string(ws, "name");
      // A project gets its group even when none of its repositories can be cloned; `repos` is then
      // empty.
      for (const auto& p : *cloud_projects) {
        std::string key = json_text(p, "key");
        groups.push_back(ProjectRepositories{
            .workspace = slug,
            .workspace_name = name ? *name : slug,
            .project = key,
            .project_name = json_text(p, "name"),
            .repos = classify_workspace_folder(repositories, slug, key, local)});
      }
    }
    return groups;
  });
}

std::expected<OJson, std::string> projects_pelko(db::Database& db) {
  auto layout = workspace_layout();
  // An unreadable layout means no links to show, whereas a database failure below is reported as
  // an error.
  if (!layout) return OJson::array();
  auto projects = db::list_projects(db);
  if (!projects) return std::unexpected(projects.error());
  return tasks::run_blocking([&] {
    OJson out = OJson::array();
    for (const auto& [project, match] : link_local_projects(*projects, db, *layout)) {
      out.push_back(LinkedProject{.project_id = project.id,
                                  .workspace = match.workspace_name,
                                  .slug = match.workspace,
                                  .key = match.project,
                                  .name = match.project_name});
    }
    return out;
  });
}

// Fails only for a missing folder, a failed job or a database error. Git and cloud problems leave
// their members at the defaults or fill `error`, so the page can still show the rest.
std::expected<OJson, std::string> repo_inspect(db::Database& db, std::string_view path) {
  if (!files::is_folder(path)) return std::unexpected(not_a_folder(path));
  auto look = tasks::run_blocking([folder = std::string(path)] { return look_at_folder(folder); });
  if (!look) return std::unexpected(look.error());

  FolderInspection out{.path = std::string(path),
                       .is_repo = look->is_repo,
                       .branch = look->branch,
                       .clean = look->clean,
                       .origin = look->address};
  if (look->address && look->repository) {
    std::string remote = remote_host(*look->address).value_or("") + "/" + *look->repository;
    // Without a host the text starts with "/", so "/team/app" becomes "team/app".
    // find_first_not_of gives npos when there are only slashes, and min() turns that into the
    // size, because substr throws beyond the end.
    out.remote = remote.substr(std::min(remote.find_first_not_of('/'), remote.size()));
  }

  auto projects = db::list_projects(db);
  if (!projects) return std::unexpected(projects.error());
  for (const auto& p : *projects) {
    // Compares the path texts as they are, so another spelling of the same folder, such as one
    // with a trailing "/", does not match.
    if (p.path == path) {
      out.project_id = p.id;
      break;
    }
  }
  // Without a repository path there is nothing to search the cloud for, so the layout is not read.
  if (!look->repository) return out;

  auto layout = workspace_layout();
  if (!layout) {
    out.error = layout.error();
    return out;
  }
  out.signed_in = true;
  out.candidates = inspected_candidates(*look->repository, *layout);
  // This makes one cloud call per candidate, one after the other; a plan that fails leaves only
  // that candidate's count empty.
  for (auto& c : out.candidates) c.initiatives = open_initiatives(c.project);
  return out;
}

// Checks the cloud project and the folder before it writes anything, so a refused link leaves no
// local project behind.
std::expected<db::Project, std::string> repo_link(db::Database& db, std::string_view path,
                                                  std::string_view workspace,
                                                  std::string_view project) {
  // Unlinking needs no layout, so it also works when the cloud cannot be reached.
  if (!workspace.empty()) {
    auto layout = workspace_layout();
    if (!layout) return std::unexpected(layout.error());
    bool known = false;
    if (layout->is_array()) {
      for (const auto& ws : *layout) {
        if (json_text(ws, "slug") != workspace) continue;
        const Json* projects = json_array(ws, "projects");
        if (!projects) continue;
        // Keeping the earlier result matters: otherwise a later project with another key would
        // reset a match.
        for (const auto& p : *projects) known = known || json_text(p, "key") == project;
        if (known) break;
      }
    }
    if (!known)
      return std::unexpected(fmt::format(
          "{} is not a project of the workspace {} for this account.", project, workspace));
  }
  if (!files::is_folder(path)) return std::unexpected(not_a_folder(path));
  auto added = db::add_project(db, folder_name(fs::path(std::string(path)), path), path);
  if (!added) return std::unexpected(added.error());
  // An empty workspace is saved as well, because it records the choice of no cloud project. The
  // project key is blanked with it, so no half link is stored.
  auto saved = db::save_project_workspace_link(db, added->id, workspace,
                                               workspace.empty() ? std::string_view() : project);
  if (!saved) return std::unexpected(saved.error());
  return added;
}

}  // namespace pelko::workspaces
