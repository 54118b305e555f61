/*
 * Works out which repositories a thread's namespace holds, where each one lies on disk and whether
 * it is ready to use. The list is built from the project rows for this machine, or from the
 * workspace layout for a cloud namespace, and saved as JSON in a setting per thread. That saved
 * list stands in when the layout cannot be fetched, and it lets a requested folder be accepted
 * without rebuilding. Readiness is tested on disk again before a saved entry is relied on.
 */
#include "namespace/repositories.h"

#include <system_error>

#include "db/store.h"
#include "git/git.h"
#include "namespace/namespaces.h"
#include "platform/files.h"
#include "platform/text.h"
#include "workspaces/layout.h"

namespace pelko::namespaces {

namespace {

bool holds_this_repository(const std::string& dir, const std::string& path) {
  return workspaces::folder_repository_state(dir, path) ==
         workspaces::FolderRepositoryState::ThisRepository;
}

// Values that are not objects and slugs that are not text are passed over; the comparison is
// exact, including case.
bool layout_has_workspace(const Json& layout, std::string_view slug) {
  if (!layout.is_array()) return false;
  for (const auto& ws : layout) {
    if (!ws.is_object()) continue;
    auto s = ws.find("slug");
    if (s != ws.end() && s->is_string() && s->get_ref<const std::string&>() == slug) return true;
  }
  return false;
}

// A stored repository: an object with the four keys, or an array of the four values.
std::optional<Repository> read_repository(const Json& value) {
  const Json* fields[4] = {nullptr, nullptr, nullptr, nullptr};
  // The order matters: the array form is read by these positions, and the checks below expect
  // three texts followed by a boolean.
  static constexpr const char* kKeys[4] = {"path", "project", "dir", "ready"};
  if (value.is_object()) {
    for (int i = 0; i < 4; ++i) {
      auto it = value.find(kKeys[i]);
      if (it == value.end()) return std::nullopt;
      fields[i] = &*it;
    }
  } else if (value.is_array() && value.size() == 4) {
    for (int i = 0; i < 4; ++i) fields[i] = &value[i];
  } else {
    return std::nullopt;
  }
  for (int i = 0; i < 3; ++i) {
    if (!fields[i]->is_string()) return std::nullopt;
  }
  if (!fields[3]->is_boolean()) return std::nullopt;
  return Repository{fields[0]->get<std::string>(), fields[1]->get<std::string>(),
                    fields[2]->get<std::string>(), fields[3]->get<bool>()};
}

// The stored form: keys in ascending order, also inside each repository.
std::string stored_form(std::string_view slug, const std::vector<Repository>& repositories) {
  Json list = Json::array();
  for (const auto& r : repositories) {
    list.push_back(
        Json{{"path", r.path}, {"project", r.project}, {"dir", r.dir}, {"ready", r.ready}});
  }
  return dump(Json{{"workspace", slug}, {"repositories", std::move(list)}});
}

// None when the folder is missing or cannot be resolved, so callers can skip an entry without
// failing the whole search.
std::optional<std::filesystem::path> canonical_folder(const std::string& dir) {
  std::error_code ec;
  auto path = std::filesystem::canonical(dir, ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace

std::string thread_repositories_key(std::string_view thread_id) {
  return "namespace.repositories." + std::string(thread_id);
}

std::expected<std::vector<Repository>, std::string> build_namespace_repository_list(
    db::Database& db, std::string_view slug, const std::optional<Json>& layout) {
  if (auto ok = validate_namespace_slug(slug); !ok) return std::unexpected(ok.error());
  std::vector<Repository> out;
  if (slug.empty()) {
    auto projects = db::list_projects(db);
    if (!projects) return std::unexpected(projects.error());
    for (const auto& p : *projects) {
      // Rows with a namespace set are the namespaces' own folders, not repositories, and stay out
      // of the list.
      if (p.namespace_) continue;
      // On this machine the entry's `path` holds the project id and `project` its name; the folder
      // itself is in `dir`.
      out.push_back(Repository{p.id, p.name, p.path, files::is_folder(p.path)});
    }
    return out;
  }

  // A cloud namespace needs a layout that still names it, so a missing layout is refused the same
  // way as an unknown workspace.
  if (!layout || !layout_has_workspace(*layout, slug))
    return std::unexpected(std::string(kNotAccessible));
  auto projects = db::list_projects(db);
  if (!projects) return std::unexpected(projects.error());
  struct Candidate {
    std::string folder;
    std::optional<std::string> origin;
  };
  std::vector<Candidate> candidates;
  for (const auto& p : *projects) {
    if (p.namespace_) continue;
    // Origins are read once per project here, so the loop over the layout below compares texts
    // without asking git again for each repository.
    candidates.push_back({p.path, git::folder_origin_address(p.path)});
  }
  for (const auto& r : workspaces::parse_workspace_layout(*layout, workspaces::workspaces_root())) {
    if (r.workspace != slug) continue;
    bool listed = false;
    // Paths are compared without ASCII case, so "Team/App" after "team/app" is dropped and the
    // first entry stays.
    for (const auto& o : out) listed = listed || text::ascii_iequals(o.path, r.path);
    if (listed) continue;
    std::string dir = text::utf8_lossy(r.folder.string());
    // A project whose origin is this repository replaces the layout's folder, so an existing
    // checkout is used where the user has it. With several matches the first in project order
    // wins.
    for (const auto& c : candidates) {
      if (c.origin && text::ascii_iequals(*c.origin, r.path)) {
        dir = c.folder;
        break;
      }
    }
    // Tested after the folder is final, and before `dir` is moved into the entry.
    bool ready = holds_this_repository(dir, r.path);
    out.push_back(Repository{r.path, r.project, std::move(dir), ready});
  }
  return out;
}

std::vector<Repository> read_stored_namespace_repositories(db::Database& db,
                                                           std::string_view thread_id,
                                                           std::string_view slug) {
  auto stored = db::get_setting(db, thread_repositories_key(thread_id));
  // A failed read, a missing setting and unreadable JSON all give an empty list; callers cannot
  // tell them apart from a list saved empty.
  if (!stored || !*stored) return {};
  auto value = parse_json(**stored);
  if (!value || !value->is_object()) return {};
  auto ws = value->find("workspace");
  // A list saved while the thread belonged to another namespace is ignored.
  if (ws == value->end() || !ws->is_string() || ws->get_ref<const std::string&>() != slug)
    return {};
  auto list = value->find("repositories");
  if (list == value->end() || !list->is_array()) return {};
  std::vector<Repository> out;
  for (const auto& entry : *list) {
    auto repo = read_repository(entry);
    // One malformed entry discards the whole list, so a partial list is never returned.
    if (!repo) return {};
    out.push_back(std::move(*repo));
  }
  return out;
}

std::vector<Repository> stored_namespace_repositories(db::Database& db, std::string_view thread_id,
                                                      std::string_view slug) {
  auto list = read_stored_namespace_repositories(db, thread_id, slug);
  // The saved flag may be out of date, as folders can be moved or deleted after saving, so it is
  // computed afresh: a plain folder test for this machine, a repository test for a cloud
  // namespace.
  for (auto& r : list)
    r.ready = slug.empty() ? files::is_folder(r.dir) : holds_this_repository(r.dir, r.path);
  return list;
}

std::expected<std::vector<Repository>, std::string> namespace_repositories_of_thread(
    db::Database& db, std::string_view thread_id) {
  auto thread = db::load_thread(db, thread_id);
  if (!thread) return std::unexpected(thread.error());
  auto slug = load_thread_namespace(db, *thread);
  if (!slug) return std::unexpected(slug.error());

  std::optional<Json> layout;
  // This machine's list comes from the project rows alone, so no layout is fetched for the empty
  // slug.
  if (!slug->empty()) {
    auto fetched = workspaces::workspace_layout();
    if (!fetched) {
      auto stored = stored_namespace_repositories(db, thread_id, *slug);
      // The saved list replaces a failed fetch only if it has entries; otherwise the fetch error
      // is reported.
      if (!stored.empty()) return stored;
      return std::unexpected(fetched.error());
    }
    layout = std::move(*fetched);
  }
  auto list = build_namespace_repository_list(db, *slug, layout);
  if (!list) return list;
  // Saving is part of the result: if it fails the call fails too, although the list was built.
  if (auto saved =
          db::set_setting(db, thread_repositories_key(thread_id), stored_form(*slug, *list));
      !saved)
    return std::unexpected(saved.error());
  return list;
}

std::expected<void, std::string> forget_thread_repositories(db::Database& db,
                                                            std::string_view thread_id) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto stmt = (*conn)->prepare("DELETE FROM settings WHERE key = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->bind(1, thread_repositories_key(thread_id)).run();
}

std::string serialize_repository_entries(const std::vector<Repository>& repositories) {
  return dump(OJson(repositories));
}

std::expected<std::filesystem::path, std::string> resolve_thread_repository(
    db::Database& db, std::string_view thread_id, const std::optional<std::string>& repository) {
  auto thread = db::load_thread(db, thread_id);
  if (!thread) return std::unexpected(thread.error());
  // Without a named repository the thread's own working folder is returned as stored, with no
  // check on disk.
  if (!repository || repository->empty()) return std::filesystem::path(thread->cwd);

  std::error_code ec;
  // Links and ".." are resolved before comparing, so two spellings of one folder match; a folder
  // that does not exist ends here with the system's text.
  const auto requested = std::filesystem::canonical(*repository, ec);
  if (ec) return std::unexpected(ec.message());
  auto slug = load_thread_namespace(db, *thread);
  if (!slug) return std::unexpected(slug.error());

  const std::string requested_text = text::utf8_lossy(requested.string());
  // The raw saved list is enough, because only the matching entry needs its repository checked. A
  // hit here avoids fetching the layout.
  for (const auto& r : read_stored_namespace_repositories(db, thread_id, *slug)) {
    auto dir = canonical_folder(r.dir);
    if (!dir || *dir != requested) continue;
    // For the empty slug the match suffices, since the requested path was just resolved on disk.
    if (slug->empty() || holds_this_repository(requested_text, r.path)) return requested;
  }

  // No saved entry fits, so the list is rebuilt and saved; this finds repositories added since the
  // last save.
  auto refreshed = namespace_repositories_of_thread(db, thread_id);
  if (!refreshed) return std::unexpected(refreshed.error());
  for (const auto& r : *refreshed) {
    // The flag was computed during the call above, so a folder that matches but is not ready is
    // turned down.
    if (!r.ready) continue;
    auto dir = canonical_folder(r.dir);
    if (dir && *dir == requested) return requested;
  }
  return std::unexpected(std::string(kChoosePreparedRepository));
}

}  // namespace pelko::namespaces
