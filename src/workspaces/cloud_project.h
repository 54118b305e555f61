#pragma once
// Which cloud project a local project belongs to: the person's saved link
// ("workspace.project.{id}") first, else the folder's git origin matched against the layout's
// repositories. Nothing here fails: malformed settings, layouts and answers give none or empty
// texts, and a git failure counts as no origin.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/records.h"
#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::workspaces {

// The settings key of a local project's link.
std::string project_link_key(std::string_view project_id);

// The person's choice for one local project; an empty workspace means "no cloud project".
struct ProjectLink {
  std::string workspace;
  std::string project;
};

// A cloud project that may hold a repository.
struct RepoCandidate {
  std::string workspace;
  std::string workspace_name;
  std::string project;
  std::string project_name;
  std::optional<std::int64_t> initiatives;
  std::string role = "Owner";
  bool exact = false;
};
PELKO_JSON_WRITER(RepoCandidate, workspace, workspace_name, project, project_name, initiatives,
                  role, exact)

// The cloud project of one local project.
struct ProjectAssignment {
  std::string project_id;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  std::optional<std::string> project_name;
  bool chosen = false;  // from the person's link or the project's namespace
};
PELKO_JSON_WRITER(ProjectAssignment, project_id, workspace, project, project_name, chosen)

// The cloud project of a folder.
struct CloudProjectMatch {
  std::string workspace_name;
  std::string workspace;
  std::string project;
  std::string project_name;
};

// A workspace seen before (setting "workspaces.known").
struct Known {
  std::string slug;
  std::string name;
  bool operator==(const Known&) const = default;
};
PELKO_JSON_WRITER(Known, slug, name)

struct ProjectSpend {
  std::string project_id;
  double today_usd = 0;
  double month_usd = 0;
};
PELKO_JSON_WRITER(ProjectSpend, project_id, today_usd, month_usd)

std::optional<ProjectLink> read_project_link(db::Database& db, std::string_view project_id);

// The layout's projects holding the repository (directly, or through a group), exact ones first.
std::vector<RepoCandidate> layout_candidates(const Json& layout, std::string_view repository_path);

ProjectAssignment match_layout_project(std::string_view project_id,
                                       const std::optional<std::string>& origin,
                                       const std::optional<ProjectLink>& link, const Json* layout);

std::optional<CloudProjectMatch> cloud_project_of_folder(db::Database& db,
                                                         std::string_view project_id,
                                                         std::string_view folder,
                                                         const Json& layout);

// (project, its cloud project) for every local project that has one, in the given order.
std::vector<std::pair<db::Project, CloudProjectMatch>> link_local_projects(
    const std::vector<db::Project>& projects, db::Database& db, const Json& layout);

// Candidates from an answer of the cloud tool find_projects_for_repository.
std::vector<RepoCandidate> search_candidates(const Json& answer, std::string_view repository_path,
                                             const Json& layout);
std::optional<RepoCandidate> search_candidate(const Json& project, std::string_view repository_path,
                                              const Json& layout);

// One assignment per local project, in order.
std::vector<ProjectAssignment> assignment_rows(const std::vector<db::Project>& projects,
                                               db::Database& db, const Json* layout);

// One row per local project; amounts looked up by id (the first pair), 0 when absent.
std::vector<ProjectSpend> spend_rows(const std::vector<db::Project>& projects,
                                     const std::vector<std::pair<std::string, double>>& today,
                                     const std::vector<std::pair<std::string, double>>& month);

// {"key", "name"} of every element, each the element's text member or empty.
OJson project_entries(const Json& projects);

// The host of a git remote address in lower case, without user and port.
std::optional<std::string> remote_host(std::string_view address);

}  // namespace pelko::workspaces
