#pragma once
// The cloud's repositories on this machine: cloning one into its folder under the workspaces root
// and keeping it as a local project (`pelko_clone`), the repositories of a cloud project or of
// whole workspaces with their local state, which cloud project each local project belongs to,
// and inspecting and linking a local folder. These block on the cloud and on git (git runs on the
// blocking pool): call them from a task.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "db/records.h"
#include "platform/json.h"

namespace pelko::workspaces {

// clang-format off
inline constexpr const char* kNotClonable = "This repository is not one Pelko can clone for your account.";
inline constexpr const char* kAskingForToken = "Asking Pelko for a clone token";
inline constexpr const char* kCloning = "Cloning";
// The host of the product's web site, as the no-repository sentence names it.
inline constexpr std::string_view kWebSiteHost = "pelko.example";
// clang-format on

// Receives each step of a clone for the person; called from the blocking pool while git runs.
using CloneSteps = std::function<void(const std::string&)>;

// Clones the layout's repository `path` (ASCII case ignored) into its folder, or finds it already
// there or already a local project, and answers that project. `workspace` and `project` count
// only as a pair of non-empty texts: they prefer that cloud project's repository and are saved as
// the project's link.
std::expected<db::Project, std::string> pelko_clone(db::Database& db, std::string_view path,
                                                    const std::optional<std::string>& workspace,
                                                    const std::optional<std::string>& project,
                                                    const CloneSteps& steps);

// One sentence for the person about a failed clone of `name`, with every `token` masked.
std::string clone_failure_text(std::string_view name, std::string_view failure,
                               std::string_view token);

// [{"path", "dir", "project_id"}] for every layout repository of the cloud project `project_key`.
std::expected<OJson, std::string> pelko_repositories(db::Database& db,
                                                     std::string_view project_key);

// One group per project of the workspace with slug `workspace` (every workspace when empty):
// {"workspace", "workspace_name", "project", "project_name", "repos"}.
std::expected<OJson, std::string> pelko_workspace_repositories(db::Database& db,
                                                               std::string_view workspace);

// [{"project_id", "workspace", "slug", "key", "name"}] for every local project that belongs to a
// cloud project; an empty array when the layout cannot be read.
std::expected<OJson, std::string> projects_pelko(db::Database& db);

// What the folder `path` is: git state, origin, local project and candidate cloud projects.
// "remote" is the origin's host and repository path when it has them; "origin" is the origin's
// address as git holds it (a local path too), null without one.
std::expected<OJson, std::string> repo_inspect(db::Database& db, std::string_view path);

// Keeps the folder as a local project linked to `workspace`/`project` (to none when `workspace`
// is empty).
std::expected<db::Project, std::string> repo_link(db::Database& db, std::string_view path,
                                                  std::string_view workspace,
                                                  std::string_view project);

}  // namespace pelko::workspaces
