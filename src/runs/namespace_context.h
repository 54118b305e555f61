#pragma once
// What a turn learns of its thread's namespace before it starts: the paragraph that tells the
// agent about the namespace and its repositories, and the folders the agent may write besides
// its working folder. Building it runs git in project folders and may ask the cloud for the
// workspace layout: call it from a task.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/records.h"
#include "platform/json.h"

namespace pelko::runs {

// One repository of a namespace.
struct Repository {
  std::string path;     // cloud: its path on the code host; this machine: the project id
  std::string project;  // cloud: the layout project's key; this machine: the project name
  std::string dir;      // its local folder
  bool ready = false;   // the folder holds a usable copy
  bool operator==(const Repository&) const = default;
};

struct NamespaceContext {
  std::string paragraph;
  std::vector<std::string> writable_roots;  // no two the same folder
};

// The repositories of the namespace `slug` ("" for this machine), matched with the local projects;
// `layout` is the account's workspace layout (unused for this machine).
std::expected<std::vector<Repository>, std::string> build_namespace_repository_list(
    db::Database& db, std::string_view slug, const std::optional<Json>& layout);

// The thread's list as last stored for this slug ("namespace.repositories.{thread id}"), with
// `ready` looked at again; empty when there is none or it cannot be read.
std::vector<Repository> stored_namespace_repositories(db::Database& db, std::string_view thread_id,
                                                      std::string_view slug);

// The compact JSON array of the repositories, each {"path","project","dir","ready"} in that order.
std::string serialize_repository_entries(const std::vector<Repository>& repositories);

// The namespace paragraph and writable folders of the thread's turn.
std::expected<NamespaceContext, std::string> namespace_context(db::Database& db,
                                                               const db::Thread& thread);

}  // namespace pelko::runs
