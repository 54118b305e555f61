/*
 * Decides which namespace a project or thread belongs to and gives each namespace a folder and a
 * project row. Resolution tries the project's own namespace, then the thread's origin, then the
 * stored project link, and only then matches the project's folder against the workspace layout.
 * Creation checks a cloud slug against that layout, makes the folder, and writes a row keyed by
 * the folder's canonical path. The slug check guards both routes, because a slug becomes a folder
 * name; the empty slug passes it and stands for this machine.
 */
#include "namespace/namespaces.h"

#include <cstdlib>

#include "db/store.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "workspaces/cloud_project.h"
#include "workspaces/layout.h"

namespace pelko::namespaces {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Passes a slug from a stored or supplied source through the check, so a malformed one ends
// resolution with an error instead of falling through to the next source.
std::expected<std::string, std::string> checked(std::string slug) {
  if (auto v = validate_namespace_slug(slug); !v) return std::unexpected(v.error());
  return slug;
}

// Whether the environment names a data folder (as the database's own folder is found).
bool has_data_folder() {
  // A relative XDG_DATA_HOME does not count; the answer then depends on a non-empty HOME.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return true;
  const char* home = std::getenv("HOME");
  return home && *home;
}

}  // namespace

std::expected<void, std::string> validate_namespace_slug(std::string_view slug) {
  if (slug.empty()) return {};
  bool ok = slug.size() <= kMaxSlugBytes && is_ascii_alnum(slug.front());
  // Dots, slashes and spaces are refused, so a slug stays one folder name below the workspaces
  // root: "team-1" passes, "-team" fails on its first character and "a/b" on the slash.
  for (char c : slug) ok = ok && (is_ascii_alnum(c) || c == '-' || c == '_');
  if (!ok) return std::unexpected(std::string(kChooseNamespace));
  return {};
}

std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view slug) {
  if (auto v = validate_namespace_slug(slug); !v) return std::unexpected(v.error());
  if (!slug.empty()) return workspaces::workspaces_root() / std::string(slug);
  if (!has_data_folder()) return std::unexpected(std::string(kNoDataFolder));
  return db::app_data_dir() / "namespace";
}

std::expected<std::string, std::string> resolve_project_namespace(
    db::Database& db, const db::Project& project, const std::optional<Json>& origin) {
  // A namespace that is set but empty is already an answer, this machine's own, and stops the
  // search here.
  if (project.namespace_) return checked(*project.namespace_);
  if (origin && origin->is_object()) {
    auto ws = origin->find("workspace");
    // An origin with an empty or non-string workspace says nothing about the namespace, so the
    // search goes on to the project link.
    if (ws != origin->end() && ws->is_string() && !ws->get<std::string>().empty())
      return checked(ws->get<std::string>());
  }
  if (auto link = workspaces::read_project_link(db, project.id)) return checked(link->workspace);
  auto known = db::get_setting(db, kWorkspacesKnown);
  if (!known) return std::unexpected(known.error());
  // Never saw a cloud workspace on this machine: no need to ask the cloud.
  if (!*known) return std::string();
  auto layout = workspaces::workspace_layout();
  // A layout that cannot be fetched counts as no match: the caller gets the empty slug, not an
  // error.
  if (!layout) return std::string();
  auto match = workspaces::cloud_project_of_folder(db, project.id, project.path, *layout);
  return match ? match->workspace : std::string();
}

std::expected<std::string, std::string> load_thread_namespace(db::Database& db,
                                                              const db::Thread& thread) {
  auto project = db::load_project(db, thread.project_id);
  if (!project) return std::unexpected(project.error());
  return resolve_project_namespace(db, *project, thread.origin);
}

std::expected<db::Project, std::string> ensure_namespace_project(db::Database& db,
                                                                 std::string_view slug) {
  if (auto v = validate_namespace_slug(slug); !v) return std::unexpected(v.error());

  std::string name = kThisMachine;
  if (!slug.empty()) {
    auto layout = workspaces::workspace_layout();
    if (!layout) return std::unexpected(layout.error());
    const Json* found = nullptr;
    if (layout->is_array()) {
      for (const auto& ws : *layout) {
        auto s = ws.is_object() ? ws.find("slug") : ws.end();
        // The object test comes first because for any other value `s` is an end iterator that must
        // not be dereferenced.
        if (ws.is_object() && s != ws.end() && s->is_string() && s->get<std::string>() == slug) {
          found = &ws;
          break;
        }
      }
    }
    if (!found) return std::unexpected(std::string(kNotAccessible));
    auto n = found->find("name");
    // A workspace without a text name is shown under its slug.
    name = (n != found->end() && n->is_string()) ? n->get<std::string>() : std::string(slug);
  }

  auto folder = app_data_folder(slug);
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  // The folder has to exist before the next step, since `canonical` fails on a missing path.
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected(ec.message());
  // Resolving symbolic links gives one spelling per folder, which the conflict on `path` below
  // relies on to find the same row again.
  auto canonical = std::filesystem::canonical(*folder, ec);
  if (ec) return std::unexpected(ec.message());
  std::string path = text::utf8_lossy(canonical.string());

  std::string id;
  {
    // The block gives the connection back before `load_project` is handed the database.
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    auto insert = (*conn)->prepare(
        "INSERT INTO projects (id,name,path,created_at,namespace) VALUES (?1,?2,?3,?4,?5) "
        "ON CONFLICT(path) DO UPDATE SET namespace=excluded.namespace, name=excluded.name");
    if (!insert) return std::unexpected(insert.error());
    // The new id and creation time are kept only when the row is inserted; on a conflict just the
    // namespace and name change.
    insert->bind(1, new_uuid_v4()).bind(2, name).bind(3, path).bind(4, now_millis()).bind(5, slug);
    if (auto r = insert->run(); !r) return std::unexpected(r.error());
    // The id is read back by path because an existing row keeps its old id, not the one bound
    // above.
    auto select = (*conn)->prepare("SELECT id FROM projects WHERE path=?1");
    if (!select) return std::unexpected(select.error());
    select->bind(1, path);
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string(db::kNoRows));
    auto text_id = select->text(0);
    if (!text_id) return std::unexpected(text_id.error());
    id = std::move(*text_id);
  }
  return db::load_project(db, id);
}

}  // namespace pelko::namespaces
