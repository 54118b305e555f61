#include "runs/namespace_context.h"

#include <system_error>

#include "agent/agent_cli.h"
#include "agent/system_prompt.h"
#include "db/store.h"
#include "git/git.h"
#include "namespace/namespaces.h"
#include "platform/text.h"
#include "workspaces/layout.h"

namespace pelko::runs {

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool holds_this_repository(const std::string& dir, const std::string& path) {
  return workspaces::folder_repository_state(dir, path) ==
         workspaces::FolderRepositoryState::ThisRepository;
}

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

std::vector<Repository> read_stored_namespace_repositories(db::Database& db,
                                                           std::string_view thread_id,
                                                           std::string_view slug) {
  auto stored = db::get_setting(db, "namespace.repositories." + std::string(thread_id));
  if (!stored || !*stored) return {};
  auto value = parse_json(**stored);
  if (!value || !value->is_object()) return {};
  auto ws = value->find("workspace");
  if (ws == value->end() || !ws->is_string() || ws->get_ref<const std::string&>() != slug)
    return {};
  auto list = value->find("repositories");
  if (list == value->end() || !list->is_array()) return {};
  std::vector<Repository> out;
  for (const auto& entry : *list) {
    auto repo = read_repository(entry);
    if (!repo) return {};
    out.push_back(std::move(*repo));
  }
  return out;
}

}  // namespace

std::expected<std::vector<Repository>, std::string> build_namespace_repository_list(
    db::Database& db, std::string_view slug, const std::optional<Json>& layout) {
  if (auto ok = namespaces::validate_namespace_slug(slug); !ok) return std::unexpected(ok.error());
  std::vector<Repository> out;
  if (slug.empty()) {
    auto projects = db::list_projects(db);
    if (!projects) return std::unexpected(projects.error());
    for (const auto& p : *projects) {
      if (p.namespace_) continue;
      out.push_back(Repository{p.id, p.name, p.path, is_folder(p.path)});
    }
    return out;
  }

  if (!layout || !layout_has_workspace(*layout, slug))
    return std::unexpected(std::string(namespaces::kNotAccessible));
  auto projects = db::list_projects(db);
  if (!projects) return std::unexpected(projects.error());
  struct Candidate {
    std::string folder;
    std::optional<std::string> origin;
  };
  std::vector<Candidate> candidates;
  for (const auto& p : *projects) {
    if (p.namespace_) continue;
    candidates.push_back({p.path, git::folder_origin_address(p.path)});
  }
  for (const auto& r : workspaces::parse_workspace_layout(*layout, workspaces::workspaces_root())) {
    if (r.workspace != slug) continue;
    bool listed = false;
    for (const auto& o : out) listed = listed || ascii_iequals(o.path, r.path);
    if (listed) continue;
    std::string dir = text::utf8_lossy(r.folder.string());
    for (const auto& c : candidates) {
      if (c.origin && ascii_iequals(*c.origin, r.path)) {
        dir = c.folder;
        break;
      }
    }
    bool ready = holds_this_repository(dir, r.path);
    out.push_back(Repository{r.path, r.project, std::move(dir), ready});
  }
  return out;
}

std::vector<Repository> stored_namespace_repositories(db::Database& db, std::string_view thread_id,
                                                      std::string_view slug) {
  auto list = read_stored_namespace_repositories(db, thread_id, slug);
  for (auto& r : list)
    r.ready = slug.empty() ? is_folder(r.dir) : holds_this_repository(r.dir, r.path);
  return list;
}

std::string serialize_repository_entries(const std::vector<Repository>& repositories) {
  OJson arr = OJson::array();
  for (const auto& r : repositories) {
    OJson o;
    o["path"] = r.path;
    o["project"] = r.project;
    o["dir"] = r.dir;
    o["ready"] = r.ready;
    arr.push_back(std::move(o));
  }
  return dump(arr);
}

std::expected<NamespaceContext, std::string> namespace_context(db::Database& db,
                                                               const db::Thread& thread) {
  auto slug = namespaces::load_thread_namespace(db, thread);
  if (!slug) return std::unexpected(slug.error());
  auto project = db::load_project(db, thread.project_id);
  if (!project) return std::unexpected(project.error());

  std::filesystem::path root;
  if (project->namespace_) {
    root = project->path;
  } else {
    auto folder = namespaces::app_data_folder(*slug);
    if (!folder) return std::unexpected(folder.error());
    root = std::move(*folder);
  }
  if (project->namespace_ || !slug->empty()) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return std::unexpected(ec.message());
  }

  std::optional<Json> layout;
  if (!slug->empty()) {
    if (auto fetched = workspaces::workspace_layout()) layout = std::move(*fetched);
  }
  auto repositories = build_namespace_repository_list(db, *slug, layout);
  if (!repositories) repositories = stored_namespace_repositories(db, thread.id, *slug);

  NamespaceContext context;
  const std::string root_text = text::utf8_lossy(root.string());
  if (is_folder(root_text)) context.writable_roots.push_back(root_text);
  for (const auto& r : *repositories) {
    if (!r.ready || agent::path_list_contains(context.writable_roots, r.dir)) continue;
    context.writable_roots.push_back(r.dir);
  }
  context.paragraph =
      agent::namespace_paragraph(*slug, root, serialize_repository_entries(*repositories));
  return context;
}

}  // namespace pelko::runs
