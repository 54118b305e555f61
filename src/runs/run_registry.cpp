#include "runs/run_registry.h"

#include <signal.h>

#include <system_error>

#include "platform/tasks.h"

namespace pelko::runs {

bool RunRegistry::set_approval_server(approvals::ApprovalServerPtr server) {
  std::lock_guard lock(server_mutex_);
  if (server_) return false;
  server_ = std::move(server);
  return true;
}

approvals::ApprovalServerPtr RunRegistry::approval_server() const {
  std::lock_guard lock(server_mutex_);
  // An endpoint whose receive loop failed answers no one: later turns run as without one. It is
  // kept, not dropped, because a caller may hold the runs lock, which the endpoint's connection
  // threads take, and the last handle's destructor joins them.
  if (server_ && !server_->listening()) return nullptr;
  return server_;
}

bool RunRegistry::run_is_registered(std::string_view thread_id) const {
  auto runs = runs_->lock();
  if (!runs) return false;
  return (*runs)->contains(thread_id);
}

std::expected<bool, std::string> RunRegistry::add_run(std::string_view thread_id, Run run) {
  auto runs = runs_->lock();
  if (!runs) return std::unexpected(runs.error());
  if ((*runs)->contains(thread_id)) return false;
  (*runs)->emplace(std::string(thread_id), std::move(run));
  return true;
}

void RunRegistry::set_run_group(std::string_view thread_id, const CancelledFlag& run,
                                std::int32_t pgid,
                                std::shared_ptr<process::GroupRecordFile> record) {
  auto runs = runs_->lock();
  if (!runs) return;
  auto it = (*runs)->find(thread_id);
  if (it == (*runs)->end() || it->second.cancelled != run) return;
  it->second.pgid = pgid;
  it->second.group_record = std::move(record);
  if (!run->load() || pgid <= 0) return;
  ::kill(-pgid, SIGTERM);
  kill_after_grace(runs_, std::string(thread_id), pgid, run, kGraceDelay);
}

void RunRegistry::remove_run(std::string_view thread_id, const CancelledFlag& run) {
  auto runs = runs_->lock();
  if (!runs) return;
  auto it = (*runs)->find(thread_id);
  if (it != (*runs)->end() && it->second.cancelled == run) (*runs)->erase(it);
}

std::int64_t RunRegistry::count_active_runs() {
  auto runs = runs_->lock();
  if (!runs) return -1;
  return static_cast<std::int64_t>((*runs)->size());
}

void kill_if_still_stopped(RunMapLock& runs, std::string_view thread_id, std::int32_t pgid,
                           const CancelledFlag& stopped) {
  if (pgid <= 0) return;
  auto map = runs.lock();
  if (!map) return;
  auto it = (*map)->find(thread_id);
  // A run that ended and a new turn of the same thread are told apart by their flags.
  if (it == (*map)->end() || it->second.cancelled != stopped) return;
  ::kill(-pgid, SIGKILL);
}

void kill_after_grace(const std::shared_ptr<RunMapLock>& runs, const std::string& thread_id,
                      std::int32_t pgid, const CancelledFlag& stopped,
                      std::chrono::milliseconds delay) {
  if (pgid <= 0) return;
  tasks::run_after(delay, [runs, thread_id, pgid, stopped] {
    kill_if_still_stopped(*runs, thread_id, pgid, stopped);
  });
}

bool stop_run(RunRegistry& registry, std::string_view thread_id) {
  auto runs = registry.lock_runs();
  if (!runs) return false;
  auto it = (*runs)->find(thread_id);
  if (it == (*runs)->end()) return false;
  Run& run = it->second;
  run.cancelled->store(true);
  if (run.settings_file) {
    std::error_code ec;
    std::filesystem::remove(*run.settings_file, ec);
  }
  // Requests of the thread that wait for the person end before the program is signalled (run
  // registry lock, then the pending map's).
  if (auto server = registry.approval_server()) approvals::end_pending_asks(*server, thread_id);
  const std::int32_t pgid = run.pgid;
  if (pgid > 0) ::kill(-pgid, SIGTERM);
  kill_after_grace(registry.runs(), std::string(thread_id), pgid, run.cancelled, kGraceDelay);
  return true;
}

}  // namespace pelko::runs
