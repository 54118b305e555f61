#pragma once
// The repositories of a namespace: a cloud namespace's from the workspace layout, this machine's
// from the local projects that belong to no namespace. Each thread keeps its last list in the
// setting "namespace.repositories.{thread id}", so the list stays usable while the cloud cannot be
// reached. Building a list runs git in project folders and may fetch the layout: run on a task.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::namespaces {

// clang-format off
inline constexpr const char* kChoosePreparedRepository = "Choose a prepared repository from this conversation's namespace.";
// clang-format on

// One repository of a namespace.
struct Repository {
  std::string path;     // cloud: its path on the code host; this machine: the project id
  std::string project;  // cloud: the layout project's key; this machine: the project name
  std::string dir;      // its local folder
  bool ready = false;   // the folder holds a usable copy
  bool operator==(const Repository&) const = default;
};
PELKO_JSON_WRITER(Repository, path, project, dir, ready)

// The setting that holds a thread's list.
std::string thread_repositories_key(std::string_view thread_id);

// The repositories of the namespace `slug` ("" for this machine), matched with the local projects;
// `layout` is the account's workspace layout (unused for this machine).
std::expected<std::vector<Repository>, std::string> build_namespace_repository_list(
    db::Database& db, std::string_view slug, const std::optional<Json>& layout);

// The thread's list as stored for this slug; empty when there is none or it cannot be read.
std::vector<Repository> read_stored_namespace_repositories(db::Database& db,
                                                           std::string_view thread_id,
                                                           std::string_view slug);

// The stored list with `ready` looked at again.
std::vector<Repository> stored_namespace_repositories(db::Database& db, std::string_view thread_id,
                                                      std::string_view slug);

// Rebuilds the thread's list, stores it and answers it. For a cloud namespace whose layout cannot
// be read, the stored list (not stored again) when it has entries, else the layout's error text.
std::expected<std::vector<Repository>, std::string> namespace_repositories_of_thread(
    db::Database& db, std::string_view thread_id);

// Drops the thread's stored list.
std::expected<void, std::string> forget_thread_repositories(db::Database& db,
                                                            std::string_view thread_id);

// The compact JSON array of the repositories.
std::string serialize_repository_entries(const std::vector<Repository>& repositories);

// The folder the thread's git commands work in: the thread's cwd without `repository`, else the
// canonical form of `repository` when it is a prepared repository of the thread's namespace.
std::expected<std::filesystem::path, std::string> resolve_thread_repository(
    db::Database& db, std::string_view thread_id, const std::optional<std::string>& repository);

}  // namespace pelko::namespaces
