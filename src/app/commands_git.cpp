// Commands of the thread view's git panel and of the project's git information. The git work
// runs on the blocking pool; the database is used only to find the folder, before it starts.

#include "app/commands.h"
#include "db/store.h"
#include "git/changes.h"
#include "git/commit.h"
#include "git/files.h"
#include "git/git.h"
#include "git/push.h"
#include "namespace/repositories.h"
#include "platform/fd.h"
#include "platform/tasks.h"
#include "platform/text.h"

namespace pelko::app::commands {

namespace {

// clang-format off
inline constexpr const char* kStillWorkingCommit = "The agent is still working. Commit once it has finished, or stop it.";
inline constexpr const char* kStillWorkingPush = "The agent is still working: push when it has finished.";
// clang-format on

}  // namespace

// The folder of the thread's git commands: its own folder without a repository, else a prepared
// repository of the thread's namespace, however the page spells its folder.
std::expected<std::string, std::string> thread_git_folder(Invocation& inv) {
  // Reads the database, so handlers call it before they queue their git job. Without a
  // "repository" argument the resolver receives an empty optional.
  auto folder = namespaces::resolve_thread_repository(*inv.app->db, inv.args.text("id"),
                                                      inv.args.optional_text("repository"));
  if (!folder) return std::unexpected(std::move(folder.error()));
  return folder->string();
}

namespace {

// A missing base and an empty one both become no base, so the git functions never receive an empty
// branch name; "main" passes unchanged.
std::optional<std::string> base_of(Invocation& inv) {
  auto base = inv.args.optional_text("base");
  if (!base || base->empty()) return std::nullopt;
  return base;
}

}  // namespace

Reply project_git(Invocation& inv) {
  auto project = db::load_project(*inv.app->db, inv.args.text("id"));
  if (!project) return std::unexpected(std::move(project.error()));
  const std::string& folder = project->path;
  OJson out = OJson::object();
  // Outside a work tree the branch queries are skipped, and the page still gets all three keys:
  // false, an empty text and an empty list. Only a project that can't be loaded is an error.
  bool is_repo = git::is_git_work_tree(folder);
  out["is_repo"] = is_repo;
  out["branch"] = is_repo ? git::current_branch_name(folder) : std::string();
  out["branches"] = is_repo ? OJson(git::list_branches(folder)) : OJson::array();
  return reply(out);
}

Reply git_user_name(Invocation&) {
  // Git needs some directory to run in: HOME if set, else TMPDIR, else /tmp.
  std::string folder;
  if (const char* home = std::getenv("HOME")) {
    folder = home;
  } else if (const char* tmp = std::getenv("TMPDIR")) {
    folder = tmp;
  } else {
    folder = "/tmp";
  }
  auto name = git::run_git(folder, git::kGlobalUserName);
  // A failed git call and a blank name both answer null, not an error, so the page has one case
  // for "no name". Otherwise the surrounding white space, such as git's final newline, is cut off.
  if (!name || text::trim(*name).empty()) return reply_null();
  return reply(Json(std::string(text::trim(*name))));
}

Reply thread_changes(Invocation& inv) {
  auto folder = thread_git_folder(inv);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The captures are evaluated here, before the job starts, so the worker uses its own copies and
  // never reads the invocation.
  auto changes = tasks::run_blocking(
      [folder = *folder, base = base_of(inv)] { return git::thread_changes_task(folder, base); });
  if (!changes) return std::unexpected(std::move(changes.error()));
  return reply(git::thread_changes_json(*changes));
}

Reply thread_diff(Invocation& inv) {
  auto folder = thread_git_folder(inv);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto diff =
      tasks::run_blocking([folder = *folder, path = inv.args.text("path"), base = base_of(inv)] {
        return git::thread_diff_task(folder, path, base);
      });
  if (!diff) return std::unexpected(std::move(diff.error()));
  return reply(Json(*diff));
}

Reply thread_files(Invocation& inv) {
  auto thread = db::load_thread(*inv.app->db, inv.args.text("id"));
  if (!thread) return std::unexpected(std::move(thread.error()));
  // Lists from the thread's own folder and doesn't go through `thread_git_folder`, so a
  // "repository" argument has no effect here.
  auto files = tasks::run_blocking([folder = thread->cwd, query = inv.args.text("query")] {
    return git::list_thread_files(folder, query);
  });
  if (!files) return std::unexpected(std::move(files.error()));
  return reply(Json(*files));
}

Reply thread_commit(Invocation& inv) {
  const std::string id = inv.args.text("id");
  // Asked first so that a busy thread is refused without looking up its folder.
  if (inv.app->runs->run_is_registered(id)) return std::unexpected(kStillWorkingCommit);
  auto folder = thread_git_folder(inv);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // Asked again because a run may have been registered while the folder was being resolved;
  // committing then would pick up half-finished work.
  if (inv.app->runs->run_is_registered(id)) return std::unexpected(kStillWorkingCommit);
  auto hash = tasks::run_blocking([folder = *folder, message = inv.args.text("message")] {
    return git::commit_thread_changes(folder, message);
  });
  if (!hash) return std::unexpected(std::move(hash.error()));
  return reply(Json(*hash));
}

Reply thread_publish_state(Invocation& inv) {
  auto folder = thread_git_folder(inv);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto state = tasks::run_blocking([folder = *folder] {
    // The state function's result is wrapped in an `expected` so that this job returns the same
    // form as the others and the error check below applies.
    return std::expected<git::PublishState, std::string>(git::branch_publish_state(folder));
  });
  if (!state) return std::unexpected(std::move(state.error()));
  return reply(git::publish_state_json(*state));
}

Reply thread_push(Invocation& inv) {
  auto thread = db::load_thread(*inv.app->db, inv.args.text("id"));
  if (!thread) return std::unexpected(std::move(thread.error()));
  // This goes by the status stored with the thread, whereas `thread_commit` asks the run registry;
  // a change to how runs are tracked has to keep both in step.
  if (thread->status == "running") return std::unexpected(kStillWorkingPush);
  auto folder = thread_git_folder(inv);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // A successful push yields a publish state, sent in the same JSON form as
  // `thread_publish_state`, so the page can update from this reply without asking again.
  auto state = tasks::run_blocking([folder = *folder] { return git::push_thread_branch(folder); });
  if (!state) return std::unexpected(std::move(state.error()));
  return reply(git::publish_state_json(*state));
}

}  // namespace pelko::app::commands
