/*
 * Clones, links, inspects and lists repositories by passing the store and the call's arguments to
 * the workspaces code. Cloning and linking answer with a project record, written by
 * `db::serialize_project`. A clone also reports its progress as events while the call is still
 * running.
 */
#include "app/commands_repos.h"

#include <memory>
#include <string>

#include "db/records.h"
#include "workspaces/cloud_repositories.h"

namespace pelko::app::commands {

Reply pelko_clone(Invocation& inv) {
  // Each step goes to every window as {"path", "step"}; a failed emit is ignored.
  auto path = inv.args.text("path");
  // The path is copied into the lambda and repeated in every event, so a window can tell the steps
  // of two clones apart. The shell is held by reference and must outlive the clone.
  auto emit = [&shell = inv.shell, path](const std::string& step) {
    OJson payload = OJson::object();
    payload["path"] = path;
    payload["step"] = step;
    (void)shell.emit(kCloneEvent, dump(payload));
  };
  // A missing workspace or project is passed on as absent, not as empty text.
  return from(workspaces::pelko_clone(*inv.app->db, path, inv.args.optional_text("workspace"),
                                      inv.args.optional_text("project"), emit),
              db::serialize_project);
}

Reply pelko_repositories(Invocation& inv) {
  return from(workspaces::pelko_repositories(*inv.app->db, inv.args.text("project")));
}

Reply pelko_workspace_repositories(Invocation& inv) {
  return from(workspaces::pelko_workspace_repositories(*inv.app->db, inv.args.text("workspace")));
}

Reply projects_pelko(Invocation& inv) {
  return from(workspaces::projects_pelko(*inv.app->db));
}

Reply repo_inspect(Invocation& inv) {
  return from(workspaces::repo_inspect(*inv.app->db, inv.args.text("path")));
}

Reply repo_link(Invocation& inv) {
  return from(workspaces::repo_link(*inv.app->db, inv.args.text("path"), inv.args.text("workspace"),
                                    inv.args.text("project")),
              db::serialize_project);
}

}  // namespace pelko::app::commands
