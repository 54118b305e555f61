#pragma once
// The account's workspace layout (workspaces, their projects and each project's repositories) and
// its mirror on disk: every repository has a fixed folder <root>/<workspace>/<project>/<repo>
// under the workspaces root. Fetching blocks on the cloud, and the folder checks run git: call
// these from a task or the blocking pool.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/records.h"
#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::workspaces {

inline constexpr const char* kNoWorkspace = "This Pelko account has no workspace.";

// One repository of the layout with its local folder.
struct LayoutRepository {
  std::string workspace;  // the workspace's "slug"
  std::string project;    // the project's "key"
  std::string path;       // the repository's path on its code host
  std::string clone_url;
  std::filesystem::path folder;
};

enum class FolderRepositoryState { Empty, ThisRepository, Other };

// One repository of a project as shown to the person.
struct WorkspaceRepositoryRow {
  std::string path;
  std::string dir;
  std::string state;  // "project", "folder", "clone" or "other"
  std::optional<std::string> project_id;
  std::optional<std::string> folder;
};
PELKO_JSON_WRITER(WorkspaceRepositoryRow, path, dir, state, project_id, folder)

// A local project as the classification needs it.
struct LocalProject {
  std::string id;
  std::string folder;
  std::optional<std::string> origin;  // repository path of the folder's origin
};

// GET "/v1/workspaces/layout" with the account key; "Sign in to Pelko first." without one; a
// refusal's text without its code.
std::expected<Json, std::string> workspace_layout();

// The slug of the layout's first workspace that has one, when it is made of ASCII letters,
// digits, "-" and "_"; otherwise "This Pelko account has no workspace.".
std::expected<std::string, std::string> workspace_slug();

// PELKO_WORKSPACES, else <home>/pelko.
std::filesystem::path workspaces_root();

// ASCII letters, digits, "-", "." and "_" stay, every other character becomes "-"; dots at both
// ends go; an empty result is "unnamed".
std::string safe_folder_name(std::string_view name);

// Every repository of the layout with its folder under `root`, in layout order; anything of the
// wrong shape is skipped.
std::vector<LayoutRepository> parse_workspace_layout(const Json& layout,
                                                     const std::filesystem::path& root);

// What the folder holds with respect to the repository.
FolderRepositoryState folder_repository_state(const std::filesystem::path& folder,
                                              std::string_view repository_path);

// The local projects with their folders' origins (runs git once per project).
std::vector<LocalProject> local_projects_of(const std::vector<db::Project>& projects);

// One row per repository of `project_key` in `workspace`, in list order.
std::vector<WorkspaceRepositoryRow> classify_workspace_folder(
    const std::vector<LayoutRepository>& repositories, std::string_view workspace,
    std::string_view project_key, const std::vector<LocalProject>& local_projects);

// ("path", "cloneUrl") of every repository entry, groups not expanded, of every project with
// this key in any workspace.
std::vector<std::pair<std::string, std::string>> project_repository_paths(
    const Json& layout, std::string_view project_key);

}  // namespace pelko::workspaces
