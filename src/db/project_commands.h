#pragma once
// The project commands of the web UI: list, add and remove local project folders.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "platform/json.h"

namespace pelko::db {

inline constexpr const char* kNoSuchFolder = "This folder does not exist.";

// Stops the running turn of a thread when there is one; does nothing otherwise.
using RunStopper = std::function<void(std::string_view thread_id)>;

// Every project as a JSON array, ordered by name without regard to ASCII case.
std::expected<OJson, std::string> projects_list(Database& db);

// The project of the folder at `path` (symbolic links followed), added when new.
std::expected<OJson, std::string> project_add(Database& db, std::string_view path);

// Stops the runs of the project's threads, then deletes the project with its threads and schedules.
// Answers null, also when no project has that id.
std::expected<OJson, std::string> project_remove(Database& db, std::string_view id,
                                                 const RunStopper& stop_run);

}  // namespace pelko::db
