/*
 * Works out the folders a thread's turn may write and the paragraph that describes its namespace.
 * The namespace and project settle a root folder, and the repository list then feeds both results.
 * A failure to load either or to settle the root ends the call, while a failed layout fetch or
 * list build does not.
 */
#include "runs/namespace_context.h"

#include <system_error>

#include "agent/agent_cli.h"
#include "agent/system_prompt.h"
#include "db/store.h"
#include "namespace/namespaces.h"
#include "namespace/repositories.h"
#include "platform/files.h"
#include "platform/text.h"
#include "workspaces/layout.h"

namespace pelko::runs {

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
  // With an empty slug and no project namespace the folder is not created, and is offered as
  // writable below only if it already exists.
  if (project->namespace_ || !slug->empty()) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return std::unexpected(ec.message());
  }

  std::optional<Json> layout;
  if (!slug->empty()) {
    // A failed fetch leaves the layout unset, and the list is built without it.
    if (auto fetched = workspaces::workspace_layout()) layout = std::move(*fetched);
  }
  auto repositories = namespaces::build_namespace_repository_list(db, *slug, layout);
  if (!repositories) repositories = namespaces::stored_namespace_repositories(db, thread.id, *slug);

  NamespaceContext context;
  const std::string root_text = text::utf8_lossy(root.string());
  // The root goes in first, so the check in the loop compares each repository with it as well.
  if (files::is_folder(root_text)) context.writable_roots.push_back(root_text);
  for (const auto& r : *repositories) {
    if (!r.ready || agent::path_list_contains(context.writable_roots, r.dir)) continue;
    context.writable_roots.push_back(r.dir);
  }
  context.paragraph = agent::namespace_paragraph(
      *slug, root, namespaces::serialize_repository_entries(*repositories));
  return context;
}

}  // namespace pelko::runs
