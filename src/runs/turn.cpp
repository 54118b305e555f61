/*
 * Starts one agent turn and hands the running program to background tasks. `start_turn` works out
 * the namespace first, without the update lock, then `start_locked` does the checks, registers the
 * run, spawns the program and stores the message and status while holding that lock. What must be
 * undone grows along the way: first nothing, then the settings file, then the registered run, and
 * at last the program itself. Once the turn is stored, one task writes the prompt and another
 * drives the run.
 */
#include "runs/turn.h"

#include <signal.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/agent_cli.h"
#include "agent/agent_streams.h"
#include "agent/agent_text.h"
#include "agent/system_prompt.h"
#include "db/store.h"
#include "pelko/mcp.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/tasks.h"
#include "platform/text.h"
#include "runs/namespace_context.h"
#include "runs/run_driver.h"

namespace pelko::runs {

namespace {

// Takes the error_code form so that a failed removal neither throws nor hides the failure being
// reported; a file that is already gone is no error.
void remove_file(const std::optional<agent::PrivateSettings>& settings) {
  if (!settings) return;
  std::error_code ec;
  std::filesystem::remove(settings->path, ec);
}

// PATH first, then the command's pairs; a later pair for a name replaces an earlier one in place.
std::vector<std::pair<std::string, std::string>> child_env(const agent::AgentCommand& cmd) {
  std::vector<std::pair<std::string, std::string>> env = {{"PATH", agent::agent_path_env()}};
  for (const auto& [name, value] : cmd.env) {
    bool replaced = false;
    // PATH is already in the list, so a PATH among the command's pairs changes the first entry's
    // value instead of adding a second one.
    for (auto& pair : env) {
      if (pair.first != name) continue;
      pair.second = value;
      replaced = true;
    }
    if (!replaced) env.emplace_back(name, value);
  }
  return env;
}

// A turn that fails once its program runs: the program's group goes, its private file goes, and
// the thread is left "failed" with a notice rather than "running" without a run.
std::string fail_started_turn(process::Child& child,
                              const std::optional<agent::PrivateSettings>& settings,
                              db::Database& db, const std::string& thread_id, std::string failure) {
  // The old child is dropped before its settings file is removed, so the file does not vanish
  // under a running program. The two database writes are best effort: their results are ignored
  // and the caller still gets the first failure.
  child = process::Child();
  remove_file(settings);
  (void)db::insert_item(db, thread_id, "notice", Json{{"level", "error"}, {"text", failure}});
  (void)db::update_thread_column(db, thread_id, db::ThreadColumn::status, "failed");
  return failure;
}

// The record that lets the next start end what is left of the program's group after an unclean
// exit. A turn runs on without one: the program itself still ends with us.
std::shared_ptr<process::GroupRecordFile> record_group(const db::Database& db, std::int32_t pgid,
                                                       const std::string& token) {
  const auto folder = db.run_groups_folder();
  // `start_locked` passes 0 when the child has no usable pid, and then there is no group to
  // record.
  if (folder.empty() || pgid <= 0) return nullptr;
  auto written = process::write_group_record(folder, process::own_group_record(pgid, token));
  if (!written) {
    std::fprintf(stderr, "The agent's process group could not be recorded: %s\n",
                 written.error().c_str());
    return nullptr;
  }
  return std::make_shared<process::GroupRecordFile>(std::move(*written));
}

}  // namespace

std::optional<agent::CloudMcpAccess> turn_cloud_mcp_access() {
  auto access = cloud::cloud_mcp_access();
  if (!access) return std::nullopt;
  return agent::CloudMcpAccess{std::move(access->url), std::move(access->token)};
}

namespace {

// What the locked stretch of a turn start hands on to the tasks.
struct StartedTurn {
  process::Child child;
  db::Thread thread;
  std::string text;
  std::optional<std::filesystem::path> settings_file;
  // A copy of the flag in the registered run; the driver gets it too, and the registry calls take
  // it together with the thread id.
  CancelledFlag cancelled;
};

// The stretch from the update test to the running thread, under the update lock.
std::expected<StartedTurn, std::string> start_locked(const TurnRequest& request,
                                                     const NamespaceContext& context) {
  db::Database& db = *request.database;
  // The lock lives in `updating` until this function returns, so the answer of the test below
  // still holds when the run is registered and its program started.
  auto updating = request.registry->lock_installing_update();
  if (!updating) return std::unexpected(updating.error());
  if (**updating) return std::unexpected(std::string(kInstallingUpdate));

  std::string text(text::trim(request.text));
  if (text.empty()) return std::unexpected(std::string(kWriteFirst));
  // Loaded again under the lock, because the copy `start_turn` read may be out of date after the
  // namespace lookup.
  auto loaded = db::load_thread(db, request.thread_id);
  if (!loaded) return std::unexpected(loaded.error());
  const db::Thread thread = std::move(*loaded);
  // An early answer that saves the work below; the result of `add_run` is what decides.
  if (request.registry->run_is_registered(thread.id))
    return std::unexpected(std::string(kStillWorking));
  if (!files::is_folder(thread.cwd)) return std::unexpected(kThreadFolderGone + thread.cwd);

  agent::TurnCommandInput input{.thread = thread};
  input.cloud_mcp = request.cloud_mcp;
  if (auto server = request.registry->approval_server())
    input.local_mcp_url = server->endpoint_url(thread.id);
  input.persona = agent::load_turn_persona(db, thread.persona_id);
  input.namespace_paragraph = context.paragraph;
  input.writable_roots = context.writable_roots;
  input.temp_folder = agent::agent_temp_folder();
  input.now_ms = now_millis();
  auto cmd = agent::build_agent_command(input);
  if (!cmd) return std::unexpected(cmd.error());
  // The program is looked up before the settings file is written, so a missing program leaves no
  // file behind.
  auto program = agent::agent_not_installed_error(agent::find_agent_cli(cmd->program),
                                                  thread.provider, cmd->program);
  if (!program) return std::unexpected(program.error());

  if (cmd->settings_file) {
    auto written =
        agent::write_private_settings(cmd->settings_file->path, cmd->settings_file->json);
    if (!written) return std::unexpected(written.error());
  }

  // The run is registered before its program starts, so that the program's first requests to
  // the local endpoint find it; it gets its process group once the program runs.
  Run run;
  if (cmd->settings_file) run.settings_file = cmd->settings_file->path;
  // The flag and the path are copied out here because `run` is moved into the registry just below.
  const CancelledFlag cancelled = run.cancelled;
  const std::optional<std::filesystem::path> settings_file = run.settings_file;
  auto added = request.registry->add_run(thread.id, std::move(run));
  // Two outcomes end here: an error from the registry, passed on as it is, and a plain false,
  // answered as a thread that is still working. Either way the settings file just written has no
  // run to own it.
  if (!added || !*added) {
    remove_file(cmd->settings_file);
    return std::unexpected(added ? std::string(kStillWorking) : added.error());
  }

  process::Command spawn;
  spawn.argv.push_back(program->string());
  spawn.argv.insert(spawn.argv.end(), cmd->args.begin(), cmd->args.end());
  spawn.cwd = thread.cwd;
  spawn.env_set = child_env(*cmd);
  // The same token goes into the program's environment and into the group record, which ties the
  // recorded group to this start.
  const std::string group_token = process::new_group_token();
  spawn.env_set.emplace_back(process::kGroupTokenVariable, group_token);
  spawn.in = process::Stdio::Pipe;
  spawn.out = process::Stdio::Pipe;
  spawn.err = process::Stdio::Pipe;
  spawn.new_process_group = true;
  auto child = process::spawn(spawn);
  // Nothing about the turn has been stored yet, so a failed spawn only has to take back the
  // registration and the settings file; the thread keeps its old status and gets no message.
  if (!child) {
    request.registry->remove_run(thread.id, cancelled);
    remove_file(cmd->settings_file);
    return std::unexpected(fmt::format("{} could not be started: {}",
                                       agent::provider_label(thread.provider), child.error()));
  }
  // The program leads a new process group, so its pid is also the group's id.
  const std::int32_t pgid = child->pid() > 0 ? child->pid() : 0;
  request.registry->set_run_group(thread.id, cancelled, pgid, record_group(db, pgid, group_token));
  // Use this for every failure from here on, since the program is now running. The run leaves the
  // registry last, after the program is dropped and the thread marked "failed", so the thread
  // counts as busy until the cleanup is done.
  auto fail = [&](std::string failure) {
    std::string text =
        fail_started_turn(*child, cmd->settings_file, db, thread.id, std::move(failure));
    request.registry->remove_run(thread.id, cancelled);
    return std::unexpected(std::move(text));
  };

  // Only a thread without a title takes one from the message, so later turns leave it alone.
  if (thread.title.empty()) {
    auto r = db::update_thread_column(db, thread.id, db::ThreadColumn::title,
                                      agent::thread_title_from_text(text));
    if (!r) return fail(r.error());
  }
  auto user_item = db::insert_item(db, thread.id, "user", Json{{"text", text}});
  if (!user_item) return fail(user_item.error());
  if (auto r = db::update_thread_column(db, thread.id, db::ThreadColumn::status, "running"); !r)
    return fail(r.error());
  if (auto r = db::set_thread_unread(db, thread.id, false); !r) return fail(r.error());
  // Read back so that the event and the answer carry the new title, status and unread mark. The
  // sink hears of the turn only after all the writes have succeeded.
  auto running = db::load_thread(db, thread.id);
  if (!running) return fail(running.error());
  request.sink->item_added(*user_item);
  request.sink->thread_updated(*running);

  StartedTurn started{.thread = std::move(*running),
                      .text = std::move(text),
                      .settings_file = settings_file,
                      .cancelled = cancelled};
  // After this move `fail` must not be called, as it works on `*child`.
  started.child = std::move(*child);
  return started;
}

}  // namespace

std::expected<db::Thread, std::string> start_turn(const TurnRequest& request) {
  // This copy serves only the namespace lookup, which may wait on the cloud and so stays outside
  // the update lock.
  auto first = db::load_thread(*request.database, request.thread_id);
  if (!first) return std::unexpected(first.error());
  auto context = namespace_context(*request.database, *first);
  if (!context) return std::unexpected(context.error());

  auto started = start_locked(request, *context);
  if (!started) return std::unexpected(started.error());

  // The descriptor is released before the child moves to the driver, so the prompt writer alone
  // holds it. Writing to a pipe blocks while the pipe is full, so a long prompt is written on the
  // blocking pool and not here. The task takes its own copy of the text.
  int stdin_fd = started->child.stdin_pipe().release();
  tasks::runtime().blocking().post(
      [stdin_fd, text = started->text] { agent::write_agent_prompt(stdin_fd, text); });

  // The task captures a shared pointer and moves the input out of it, so the input can be used for
  // one run only.
  auto driver = std::make_shared<DriverInput>();
  driver->child = std::move(started->child);
  driver->registry = request.registry;
  driver->database = request.database;
  driver->sink = request.sink;
  driver->thread_id = started->thread.id;
  driver->provider = started->thread.provider;
  driver->settings_file = started->settings_file;
  driver->cancelled = started->cancelled;
  tasks::spawn([driver] { drive_agent_run(std::move(*driver)); });
  // The thread is moved out last, after its id and provider have been copied for the driver.
  return std::move(started->thread);
}

}  // namespace pelko::runs
