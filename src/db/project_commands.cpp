/*
 * Answers project requests with JSON or an error text meant for the caller. Adding settles the
 * path on the file system first and gives the store only the resolved form; removing stops the
 * threads' runs first and deletes the project's row last.
 */
#include "db/project_commands.h"

#include <filesystem>
#include <system_error>

#include "db/query.h"
#include "db/store.h"
#include "platform/text.h"

namespace pelko::db {

namespace fs = std::filesystem;

std::expected<OJson, std::string> projects_list(Database& db) {
  auto projects = list_projects(db);
  if (!projects) return std::unexpected(projects.error());
  return OJson(*projects);
}

std::expected<OJson, std::string> project_add(Database& db, std::string_view path) {
  // A NUL byte would cut the path short in the system call and name another folder.
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(kNoSuchFolder));
  }
  const fs::path given{std::string(path)};
  std::error_code ec;
  // The error_code form reports a failed lookup without throwing; a missing path and a plain file
  // get the same answer.
  if (!fs::is_directory(given, ec) || ec) return std::unexpected(std::string(kNoSuchFolder));

  // Resolves links, "..", and relative paths, so "/srv/x/../app" and "/srv/app" reach the store as
  // one path.
  fs::path canonical = fs::canonical(given, ec);
  if (ec) return std::unexpected(ec.message());

  // The root folder has no last component; it keeps the name it was given.
  std::string last = canonical.filename().string();
  std::string name = last.empty() ? std::string(path) : text::utf8_lossy(last);
  std::string stored_path = text::utf8_lossy(canonical.string());

  auto project = add_project(db, name, stored_path);
  if (!project) return std::unexpected(project.error());
  return serialize_project(*project);
}

std::expected<OJson, std::string> project_remove(Database& db, std::string_view id,
                                                 const RunStopper& stop_run) {
  // Read before the delete, since the threads go with their project and their ids could not be
  // found afterwards.
  auto threads = list_threads(db);
  if (!threads) return std::unexpected(threads.error());
  for (const auto& thread : *threads) {
    // Calling an empty std::function would throw, so without a stopper the runs are passed over.
    if (thread.project_id == id && stop_run) stop_run(thread.id);
  }

  if (auto r = execute(db, "DELETE FROM projects WHERE id = ?1", bind_key(id)); !r)
    return std::unexpected(r.error());
  return OJson(nullptr);
}

}  // namespace pelko::db
