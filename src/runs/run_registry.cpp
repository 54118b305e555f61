#include "runs/run_registry.h"

#include <signal.h>

#include <system_error>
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
  auto runs = runs_.lock();
  if (!runs) return false;
  return (*runs)->contains(thread_id);
}

std::int64_t RunRegistry::count_active_runs() {
  auto runs = runs_.lock();
  if (!runs) return -1;
  return static_cast<std::int64_t>((*runs)->size());
}

bool stop_run(RunRegistry& registry, std::string_view thread_id) {
  std::optional<std::filesystem::path> settings_file;
  std::int32_t pgid = 0;
  {
    auto runs = registry.lock_runs();
    if (!runs) return false;
    auto it = (*runs)->find(thread_id);
    if (it == (*runs)->end()) return false;
    it->second.cancelled->store(true);
    settings_file = it->second.settings_file;
    pgid = it->second.pgid;
    // Requests of the thread that wait for the person end now (run registry lock, then the
    // pending map's).
    if (auto server = registry.approval_server()) approvals::end_pending_asks(*server, thread_id);
  }
  if (settings_file) {
    std::error_code ec;
    std::filesystem::remove(*settings_file, ec);
  }
  if (pgid > 0) ::kill(-pgid, SIGTERM);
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
