/*
 * Thread actions here check their input first, then write to the store. Those that hand back a
 * thread read it again after the write, so the caller gets the stored row and not a locally edited
 * copy. Deletion has the strictest order: it lets go of what hangs on the thread while the row can
 * still be read, and removes the row near the end. Errors from the store or from a helper are
 * passed up as they are.
 */
#include "threads/threads.h"

#include <algorithm>
#include <system_error>

#include "agent/agent_cli.h"
#include "approvals/approval_server.h"
#include "browser/live_view.h"
#include "db/query.h"
#include "db/store.h"
#include "git/git.h"
#include "git/worktrees.h"
#include "namespace/repositories.h"
#include "personas/personas.h"
#include "platform/json_record.h"
#include "platform/text.h"

namespace pelko::threads {

// The access level is checked before anything is read or written. The thread is loaded early only
// when an effort is given, because which efforts are valid depends on its provider. The model is
// trimmed but not checked here.
Result<db::Thread> thread_configure(db::Database& db, std::string_view id, std::string_view model,
                                    std::string_view access,
                                    const std::optional<std::string>& effort) {
  if (auto ok = db::parse_access_level(access); !ok) return std::unexpected(ok.error());
  if (effort) {
    auto thread = db::load_thread(db, id);
    if (!thread) return std::unexpected(thread.error());
    if (auto ok = personas::check_effort_level(thread->provider, *effort); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (auto ok = db::update_thread_model(db, id, text::trim(model), access, effort); !ok) {
    return std::unexpected(ok.error());
  }
  return db::load_thread(db, id);
}

// The trimmed title is what gets stored, so "  Plan  " becomes "Plan", and a title of blanks alone
// is refused before the store is touched.
Result<db::Thread> thread_rename(db::Database& db, std::string_view id, std::string_view title) {
  std::string_view trimmed = text::trim(title);
  if (trimmed.empty()) return std::unexpected(std::string(kNeedsName));
  if (auto ok = db::update_thread_column(db, id, db::ThreadColumn::title, trimmed); !ok) {
    return std::unexpected(ok.error());
  }
  return db::load_thread(db, id);
}

Result<void> thread_read(db::Database& db, std::string_view id) {
  return db::set_thread_unread(db, id, false);
}

Result<void> thread_archive(db::Database& db, std::string_view id, bool archived) {
  if (archived) {
    auto thread = db::load_thread(db, id);
    if (!thread) return std::unexpected(thread.error());
    if (thread->status == "running") return std::unexpected(std::string(kArchiveWhileRunning));
  }
  return db::set_thread_archived(db, archived, id);
}

Result<std::vector<std::string>> threads_archived(db::Database& db) {
  return db::query_list(db, "SELECT thread_id FROM archived ORDER BY at DESC", db::no_params,
                        db::next_string_row);
}

// Whether the agent is running is asked of the run registry here, while archiving goes by the
// stored status. The thread is loaded first because its branch, folder and project are needed
// before the row goes.
Result<void> thread_delete(const DeleteServices& services, std::string_view id,
                           bool remove_worktree) {
  auto thread = db::load_thread(services.db, id);
  if (!thread) return std::unexpected(thread.error());
  if (services.runs.run_is_registered(id)) {
    return std::unexpected(std::string(kDeleteWhileRunning));
  }
  if (auto server = services.runs.approval_server()) approvals::forget_thread_asks(*server, id);
  // Closes the thread's browser and marks its profile for removal at the next start.
  if (auto ok = browser::forget_thread_browser(services.browsers, id); !ok) return ok;

  // Both window callbacks may be left empty, and then this step is skipped. The pop-out is closed
  // only if its label is among the open windows, and a failure to close it does not stop the
  // deletion.
  std::string pip = browser::pip_window_label(id);
  if (services.window_labels && services.close_window) {
    auto labels = services.window_labels();
    if (std::find(labels.begin(), labels.end(), pip) != labels.end()) {
      (void)services.close_window(pip);
    }
  }

  // With an error code, is_directory answers false instead of throwing, so a folder that is
  // already gone skips the worktree removal and the deletion goes on.
  std::error_code ec;
  if (remove_worktree && !thread->branch.empty() &&
      std::filesystem::is_directory(thread->cwd, ec)) {
    // The worktree is removed by way of the project's own path, so a project that cannot be loaded
    // ends the deletion here with the row still in place.
    auto project = db::load_project(services.db, thread->project_id);
    if (!project) return std::unexpected(project.error());
    if (auto ok = git::remove_thread_worktree(project->path, thread->cwd); !ok) return ok;
  }

  if (auto gone = db::delete_thread_row(services.db, id); !gone) {
    return std::unexpected(gone.error());
  }
  return namespaces::forget_thread_repositories(services.db, id);
}

Result<void> thread_open_folder(db::Database& db, std::string_view id, const FolderOpener& open) {
  auto thread = db::load_thread(db, id);
  if (!thread) return std::unexpected(thread.error());
  return open(std::filesystem::path(thread->cwd));
}

Result<db::Thread> thread_page_mode(db::Database& db, db::RunEventSink& events, std::string_view id,
                                    std::string_view mode) {
  if (mode != "live" && mode != "suggest" && mode != "comment") {
    return std::unexpected(std::string(kUnknownPageMode));
  }
  auto thread = db::load_thread(db, id);
  if (!thread) return std::unexpected(thread.error());
  if (!thread->origin || !thread->origin->is_object()) {
    return std::unexpected(std::string(kNotAboutPage));
  }
  // The stored origin is copied and only "pageMode" is set in it, so its other keys are written
  // back as they were read.
  Json origin = *thread->origin;
  auto page = origin.find("pageId");
  if (page == origin.end() || !page->is_string()) {
    return std::unexpected(std::string(kNotAboutPage));
  }
  origin["pageMode"] = std::string(mode);
  if (auto ok = db::set_thread_origin(db, id, origin); !ok) return std::unexpected(ok.error());
  // The event carries the row as read after the write. If that read fails, the error is returned
  // and no event is sent.
  auto updated = db::load_thread(db, id);
  if (!updated) return updated;
  events.thread_updated(*updated);
  return updated;
}

// The whole list is stored as one JSON text, so the caller must pass every muted project and not
// just a new one.
Result<void> notify_muted(db::Database& db, const std::vector<std::string>& projects) {
  return db::set_setting(db, db::kNotifyMuted, dump(Json(projects)));
}

namespace {

struct Provider {
  std::string id;
  std::string name;
  bool installed = false;
};
// This conversion is what lets providers_list return its vector as JSON. The field names become
// the keys, so renaming a field changes the output.
PELKO_JSON_WRITER(Provider, id, name, installed)

}  // namespace

// A program that is not found stays in the list with "installed" false.
OJson providers_list() {
  static constexpr std::pair<const char*, const char*> kPrograms[] = {{"claude", "Claude Code"},
                                                                      {"codex", "Codex"}};
  std::vector<Provider> out;
  for (const auto& [id, name] : kPrograms)
    out.push_back({id, name, agent::find_agent_cli(id).has_value()});
  return out;
}

}  // namespace pelko::threads
