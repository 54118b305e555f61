/*
 * Lists the repositories of a thread's namespace and opens one of them, cloning it when its folder
 * is empty. call_namespace_tool picks the tool; open_repository finds the entry, takes the
 * process-wide clone lock, checks the folder and sends clone_into_namespace_task to the blocking
 * pool while it waits. The task does not take the lock itself, and must not: its waiting caller
 * already holds it. A clone is built beside its destination and renamed into place, so a partly
 * written repository never appears under the final name.
 */
#include "approvals/namespace_tools.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "db/store.h"
#include "namespace/namespaces.h"
#include "namespace/repositories.h"
#include "pelko/account.h"
#include "platform/json_record.h"
#include "platform/tasks.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "workspaces/cloud_repositories.h"
#include "workspaces/layout.h"

namespace pelko::approvals {

namespace {

namespace fs = std::filesystem;

// Held from the layout re-read to the answer, so two calls never clone the same folder twice.
std::mutex& clone_lock() {
  static std::mutex lock;
  return lock;
}

// An opened repository, and whether it was cloned for the call.
struct OpenAnswer {
  namespaces::Repository repository;
  bool cloned = false;
};
// The fields are written in the order given here, which is the key order the answer promises.
PELKO_JSON_WRITER(OpenAnswer, repository, cloned)

OJson open_answer(const namespaces::Repository& entry, bool cloned) {
  return OpenAnswer{entry, cloned};
}

// Builds a fresh record rather than copying the entry, because the entry was listed as not ready
// and its folder may be out of date.
OJson ready_answer(const namespaces::Repository& entry, const fs::path& folder, bool cloned) {
  return open_answer({entry.path, entry.project, folder.string(), true}, cloned);
}

std::string occupied_text(const fs::path& folder) {
  return fmt::format("{} already contains another folder or repository; it was left unchanged.",
                     folder.string());
}

// Compares whole path components, not characters: "/w/acme2" is not inside "/w/acme", though its
// text starts the same. A path counts as inside itself. Both paths should be resolved first, since
// ".." and links are not followed here.
bool inside(const fs::path& child, const fs::path& parent) {
  auto c = child.begin();
  for (auto p = parent.begin(); p != parent.end(); ++p, ++c) {
    if (c == child.end() || *c != *p) return false;
  }
  return true;
}

std::expected<OJson, std::string> open_repository(db::Database& db, db::RunEventSink* events,
                                                  std::string_view thread_id,
                                                  const Json& arguments) {
  if (!arguments.is_object() || !arguments.contains("path") || !arguments["path"].is_string() ||
      arguments["path"].get<std::string>().empty())
    return std::unexpected(std::string(kChooseFromList));
  std::string requested = arguments["path"].get<std::string>();

  auto thread = db::load_thread(db, thread_id);
  if (!thread) return std::unexpected(thread.error());
  auto slug = namespaces::load_thread_namespace(db, *thread);
  if (!slug) return std::unexpected(slug.error());
  std::optional<Json> layout;
  // An empty namespace has no layout to read, so layout stays empty. The later return for an empty
  // slug keeps the code from dereferencing it.
  if (!slug->empty()) {
    auto read = workspaces::workspace_layout();
    if (!read) return std::unexpected(read.error());
    layout = std::move(*read);
  }
  auto list = namespaces::build_namespace_repository_list(db, *slug, layout);
  if (!list) return std::unexpected(list.error());
  // Points into the list, which must stay unchanged until the final answer is built.
  const namespaces::Repository* entry = nullptr;
  for (const auto& r : *list) {
    if (text::ascii_iequals(r.path, requested)) {
      entry = &r;
      break;
    }
  }
  if (!entry) return std::unexpected(std::string(kNotInNamespace));
  // A ready repository is answered before the lock, so it does not wait for another thread's
  // clone.
  if (entry->ready) return open_answer(*entry, false);
  if (slug->empty()) return std::unexpected(std::string(kFolderUnavailable));

  // A second call for the same repository waits here, then finds the finished folder in the state
  // check below and answers with cloned false.
  std::lock_guard hold(clone_lock());
  std::optional<workspaces::LayoutRepository> local;
  for (auto& r : workspaces::parse_workspace_layout(*layout, workspaces::workspaces_root())) {
    // The namespace must match as well as the path, since the layout can hold entries of other
    // namespaces.
    if (r.workspace == *slug && text::ascii_iequals(r.path, requested)) {
      local = std::move(r);
      break;
    }
  }
  if (!local) return std::unexpected(std::string(kNoLongerInNamespace));
  switch (workspaces::folder_repository_state(local->folder, local->path)) {
    case workspaces::FolderRepositoryState::ThisRepository:
      return ready_answer(*entry, local->folder, false);
    case workspaces::FolderRepositoryState::Other:
      return std::unexpected(occupied_text(local->folder));
    case workspaces::FolderRepositoryState::Empty:
      break;
  }

  // Stored before credentials are fetched and the clone starts, so the person sees the notice
  // during the wait. It remains in the thread if a later step fails.
  auto notice = db::insert_item(
      db, thread_id, "notice",
      Json{{"text", fmt::format("Preparing {} in namespace {}\u2026", requested, *slug)}});
  if (!notice) return std::unexpected(notice.error());
  if (events) events->item_added(*notice);

  auto token = cloud::clone_credentials(requested);
  if (!token) return std::unexpected(token.error());
  auto env = git::clone_env_without_redirects(local->clone_url, *token);
  // The clone runs on the blocking pool; this request thread only waits for it.
  auto done = tasks::spawn_blocking([path = local->path, address = local->clone_url,
                                     folder = local->folder, env = std::move(env)] {
                return clone_into_namespace_task(path, address, folder, env);
              }).get();
  // There are two layers of failure: the outer one is the pool task itself, the inner one is the
  // clone, whose text is rewritten with the token masked.
  if (!done) return std::unexpected(done.error());
  auto& cloned = *done;
  if (!cloned)
    return std::unexpected(workspaces::clone_failure_text(requested, cloned.error(), *token));
  // The flag comes from the task, so it is false when the task found the repository already in
  // place.
  return ready_answer(*entry, local->folder, *cloned);
}

}  // namespace

std::expected<OJson, std::string> call_namespace_tool(db::Database& db, db::RunEventSink* events,
                                                      std::string_view thread_id,
                                                      std::string_view name,
                                                      const Json& arguments) {
  if (name == "namespace_repositories") {
    auto list = namespaces::namespace_repositories_of_thread(db, thread_id);
    if (!list) return std::unexpected(list.error());
    OJson answer;
    answer["repositories"] = *list;
    return answer;
  }
  if (name == "namespace_open_repository") return open_repository(db, events, thread_id, arguments);
  return std::unexpected(std::string(kUnknownNamespaceTool));
}

std::expected<bool, std::string> clone_into_namespace_task(std::string_view repository_path,
                                                           std::string_view address,
                                                           const fs::path& folder,
                                                           const git::EnvPairs& env) {
  // The folder is checked again because it may have changed since the caller looked, and this
  // function can also be called on its own.
  auto state = workspaces::folder_repository_state(folder, repository_path);
  if (state == workspaces::FolderRepositoryState::Other)
    return std::unexpected(occupied_text(folder));
  if (state == workspaces::FolderRepositoryState::ThisRepository) return false;

  fs::path parent = folder.parent_path();
  // A bare name such as "app" has an empty parent, and "/" is its own parent; neither leaves room
  // for a sibling folder.
  if (parent.empty() || parent == folder)
    return std::unexpected(std::string(kInvalidRepositoryDir));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(ec.message());
  fs::path ns = parent.parent_path();
  if (ns.empty() || ns == parent) return std::unexpected(std::string(kInvalidNamespaceDir));
  // canonical fails on a path that does not exist, so the directories have to be created first. It
  // resolves links: for "/w/acme/app", if "/w/acme" links to "/other", the parent becomes
  // "/other", which is not inside "/w", and the clone is refused.
  fs::path real_parent = fs::canonical(parent, ec);
  if (ec) return std::unexpected(ec.message());
  fs::path real_ns = fs::canonical(ns, ec);
  if (ec) return std::unexpected(ec.message());
  if (!inside(real_parent, real_ns)) return std::unexpected(std::string(kLeavesNamespace));

  // A sibling keeps the rename within one directory, and the random id keeps two clones from
  // sharing a temporary name.
  fs::path temporary = parent / (".pelko-clone-" + new_uuid_v4());
  auto clone =
      git::clone_repository_with_progress(address, temporary, env, [](const std::string&) {});
  if (!clone) {
    git::remove_folder_tree(temporary);
    return std::unexpected(clone.error());
  }
  // The folder was empty or absent when checked. If something has filled it since, the rename
  // fails instead of overwriting it.
  fs::rename(temporary, folder, ec);
  if (!ec) return true;
  std::string failure = ec.message();
  git::remove_folder_tree(temporary);
  // Another process may have placed the same repository meanwhile. That counts as success, though
  // not as cloned now; otherwise the saved rename error is reported.
  if (workspaces::folder_repository_state(folder, repository_path) ==
      workspaces::FolderRepositoryState::ThisRepository)
    return false;
  return std::unexpected(
      fmt::format("The clone could not be placed at {}: {}", folder.string(), failure));
}

}  // namespace pelko::approvals
