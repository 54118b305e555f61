#pragma once
// Namespaces: the repositories one conversation may span. A cloud namespace is a workspace of
// the account, named by its slug; the empty slug is this machine's own. Every namespace has a
// project row (column `namespace` set) and a folder, where its threads run their agents.
// Resolving may fetch the workspace layout and creating may too: run these on a task.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "db/records.h"
#include "platform/json.h"

namespace pelko::namespaces {

// clang-format off
inline constexpr const char* kChooseNamespace = "Choose a namespace from your Pelko workspaces.";
inline constexpr const char* kNotAccessible = "This namespace is not accessible to your Pelko account.";
inline constexpr const char* kNoDataFolder = "The application data folder is unavailable.";
inline constexpr const char* kThisMachine = "This machine";
inline constexpr const char* kWorkspacesKnown = "workspaces.known";
// clang-format on
inline constexpr std::size_t kMaxSlugBytes = 120;

// Empty, or at most 120 bytes of ASCII letters, digits, "-" and "_" beginning with a letter or
// a digit; otherwise "Choose a namespace from your Pelko workspaces.".
std::expected<void, std::string> validate_namespace_slug(std::string_view slug);

// The namespace's folder: <workspaces root>/<slug>, or <data folder>/com.pelko.desktop/namespace
// for the empty slug.
std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view slug);

// The namespace a thread of this project (started with this origin) belongs to.
std::expected<std::string, std::string> resolve_project_namespace(
    db::Database& db, const db::Project& project, const std::optional<Json>& origin);

// The namespace of a thread: that of its project, with the thread's origin.
std::expected<std::string, std::string> load_thread_namespace(db::Database& db,
                                                              const db::Thread& thread);

// The project row of the namespace, created (with its folder) when missing. The same folder
// always maps to the same row.
std::expected<db::Project, std::string> ensure_namespace_project(db::Database& db,
                                                                 std::string_view slug);

}  // namespace pelko::namespaces
