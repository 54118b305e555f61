#include "runs/run_registry.h"

#include <signal.h>

#include <system_error>
#include <thread>
#include <vector>

namespace pelko::runs {

bool RunRegistry::set_approval_server(approvals::ApprovalServerPtr server) {
  std::lock_guard lock(server_mutex_);
  if (server_) return false;
  server_ = std::move(server);
  return true;
}

approvals::ApprovalServerPtr RunRegistry::approval_server() const {
  std::lock_guard lock(server_mutex_);
  // An endpoint whose receive loop failed answers no one: later turns run as without one.
  if (server_ && !server_->listening()) server_.reset();
  return server_;
}

bool RunRegistry::run_is_registered(std::string_view thread_id) {
  auto runs = runs_->lock();
  if (!runs) return false;
  return (*runs)->contains(thread_id);
}

std::int64_t RunRegistry::count_active_runs() {
  auto runs = runs_->lock();
  if (!runs) return -1;
  return static_cast<std::int64_t>((*runs)->size());
}

void kill_after_grace(const std::shared_ptr<RunMapLock>& runs, const std::string& thread_id,
                      std::int32_t pgid, const CancelledFlag& stopped,
                      std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (pgid <= 0) return;
  auto map = runs->lock();
  if (!map) return;
  auto it = (*map)->find(thread_id);
  // A run that ended and a new turn of the same thread are told apart by their flags.
  if (it == (*map)->end() || it->second.cancelled != stopped) return;
  ::kill(-pgid, SIGKILL);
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
  try {
    std::thread(kill_after_grace, registry.runs(), std::string(thread_id), pgid, run.cancelled,
                std::chrono::milliseconds(kGraceDelay))
        .detach();
  } catch (const std::system_error&) {
    // Without a thread for the grace period the program gets no grace.
    if (pgid > 0) ::kill(-pgid, SIGKILL);
  }
  return true;
}

void stop_all_runs(RunRegistry& registry) {
  std::vector<std::string> ids;
  {
    auto runs = registry.lock_runs();
    if (!runs) return;
    for (const auto& [id, run] : **runs) ids.push_back(id);
  }
  for (const auto& id : ids) stop_run(registry, id);
}

}  // namespace pelko::runs
