/*
 * Creates a thread and starts its first turn in one call, handing back an error text from
 * whichever step refuses. The request's own fields are checked before a project is chosen, and the
 * thread row is inserted only after the project's folder is found. The turn request carries just
 * the thread's id, so the row goes in before the turn starts and is deleted again if the start
 * fails.
 */
#include "runs/thread_create.h"

#include <system_error>

#include "agent/agent_cli.h"
#include "agent/agent_text.h"
#include "db/store.h"
#include "namespace/namespaces.h"
#include "personas/personas.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "runs/turn.h"

namespace pelko::runs {

namespace {

// A set workspace wins over the project id, even when it is an empty string. A loaded project
// without a namespace is not returned itself: its slug is resolved and that namespace's project is
// used instead.
std::expected<db::Project, std::string> choose_project(db::Database& db, const NewThread& request) {
  if (request.workspace) return namespaces::ensure_namespace_project(db, *request.workspace);
  if (request.project_id.empty()) return namespaces::ensure_namespace_project(db, "");
  auto project = db::load_project(db, request.project_id);
  if (!project) return std::unexpected(project.error());
  if (project->namespace_) return project;
  auto slug = namespaces::resolve_project_namespace(db, *project, request.origin);
  if (!slug) return std::unexpected(slug.error());
  return namespaces::ensure_namespace_project(db, *slug);
}

}  // namespace

std::expected<db::Thread, std::string> create_thread_and_start(const NewThread& request,
                                                               const ThreadServices& services) {
  db::Database& db = *services.database;
  if (auto ok = db::parse_access_level(request.access); !ok) return std::unexpected(ok.error());
  if (auto ok = personas::check_effort_level(request.provider, request.effort); !ok)
    return std::unexpected(ok.error());
  // The title and the turn both use this trimmed copy: "  hi " becomes "hi", and text of blanks
  // alone is refused.
  const std::string text(text::trim(request.text));
  if (text.empty()) return std::unexpected(std::string(kWriteFirst));
  // Built only to learn which program the provider needs; it is not run here.
  auto base = agent::base_agent_command(request.provider, request.access, request.model, "");
  if (!base) return std::unexpected(base.error());
  auto found = agent::agent_not_installed_error(agent::find_agent_cli(base->program),
                                                request.provider, base->program);
  if (!found) return std::unexpected(found.error());
  std::optional<std::string> persona_id;
  // An empty persona id counts as none, leaving the thread's persona unset.
  if (request.persona_id && !request.persona_id->empty()) {
    if (auto persona = personas::load_agent(db, *request.persona_id); !persona)
      return std::unexpected(persona.error());
    persona_id = request.persona_id;
  }

  auto project = choose_project(db, request);
  if (!project) return std::unexpected(project.error());
  // With the error code overload, a folder that cannot be examined yields false instead of
  // throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(project->path, ec))
    return std::unexpected(kProjectFolderGone + project->path);

  db::Thread thread;
  thread.id = new_uuid_v4();
  thread.project_id = project->id;
  thread.title = agent::thread_title_from_text(text);
  thread.provider = request.provider;
  thread.model = std::string(text::trim(request.model));
  thread.access = request.access;
  thread.cwd = project->path;
  thread.status = "idle";
  thread.origin = request.origin;
  thread.created_at = now_millis();
  thread.updated_at = thread.created_at;
  thread.persona_id = persona_id;
  thread.effort = request.effort;
  if (auto r = db::insert_thread(db, thread); !r) return std::unexpected(r.error());

  TurnRequest turn{services.registry,
                   services.database,
                   services.sink,
                   thread.id,
                   text,
                   services.cloud_mcp ? services.cloud_mcp() : turn_cloud_mcp_access()};
  auto started = start_turn(turn);
  // The delete's own result is dropped, so the caller gets the reason the turn did not start.
  if (!started) {
    (void)db::delete_thread_row(db, thread.id);
    return std::unexpected(started.error());
  }
  return started;
}

}  // namespace pelko::runs
