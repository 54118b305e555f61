#pragma once
// The namespace tools of the local MCP endpoint: `namespace_repositories` lists the repositories of
// the thread's namespace, `namespace_open_repository` reuses a repository's local folder or clones
// it there. At most one such clone runs at a time in the process. Both block the calling request
// thread; the clone itself runs git on the blocking pool.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/database.h"
#include "db/thread_events.h"
#include "git/clone.h"
#include "platform/json.h"
#include "workspaces/cloud_repositories.h"

namespace pelko::approvals {

// clang-format off
inline constexpr const char* kUnknownNamespaceTool = "Unknown namespace tool.";
inline constexpr const char* kChooseFromList = "Choose a repository from namespace_repositories.";
inline constexpr const char* kNotInNamespace = "This repository does not belong to this conversation's namespace.";
inline constexpr const char* kFolderUnavailable = "This local folder is no longer available.";
inline constexpr const char* kNoLongerInNamespace = "This repository is no longer available in the namespace.";
inline constexpr const char* kInvalidRepositoryDir = "Invalid repository directory.";
inline constexpr const char* kInvalidNamespaceDir = "Invalid namespace directory.";
inline constexpr const char* kLeavesNamespace = "The repository directory leaves its namespace.";
// clang-format on

// Serves the two namespace tools; any other name fails with kUnknownNamespaceTool. A notice item
// of a clone is stored in the thread and reported to `events`. Answers keep their record's key
// order (a repository: path, project, dir, ready; an opened one: repository, cloned).
std::expected<OJson, std::string> call_namespace_tool(db::Database& db, db::RunEventSink* events,
                                                      std::string_view thread_id,
                                                      std::string_view name, const Json& arguments);

// Clones `address` into `folder` through a temporary sibling folder: true when cloned now, false
// when the folder already held this repository. A folder holding anything else is left unchanged.
std::expected<bool, std::string> clone_into_namespace_task(std::string_view repository_path,
                                                           std::string_view address,
                                                           const std::filesystem::path& folder,
                                                           const git::EnvPairs& env);

// One sentence for the person about a failed clone, with the token masked.
using workspaces::clone_failure_text;

}  // namespace pelko::approvals
