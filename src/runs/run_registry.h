#pragma once
// The running turns by thread id, the local MCP endpoint's handle and the update-install lock.
// Turns are not started yet; the registry is shared by the setup step, the project and update
// commands and, later, the turn start and the run driver.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "approvals/approval_server.h"
#include "platform/lock.h"

namespace pelko::runs {

struct Run {
  std::optional<std::filesystem::path> settings_file;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::int32_t pgid = 0;
};

class RunRegistry {
 public:
  // Sets the endpoint's handle once; false when it was already set.
  bool set_approval_server(approvals::ApprovalServerPtr server);
  // The endpoint's handle; cleared for good once the endpoint stopped listening.
  approvals::ApprovalServerPtr approval_server() const;

  // The runs by thread id; the lock order is installing_update before runs.
  auto lock_runs() { return runs_.lock(); }
  // True while an update install is in progress.
  auto lock_installing_update() { return installing_update_.lock(); }

  bool run_is_registered(std::string_view thread_id);
  // The number of runs, or -1 when the runs lock is poisoned.
  std::int64_t count_active_runs();

 private:
  mutable std::mutex server_mutex_;  // guards server_
  mutable approvals::ApprovalServerPtr server_;
  PoisonMutex<std::map<std::string, Run, std::less<>>> runs_;
  PoisonMutex<bool> installing_update_{false};
};

using RunRegistryPtr = std::shared_ptr<RunRegistry>;

// Ends a thread's run from outside: marks it cancelled, ends the thread's requests that wait for
// the person, removes its private settings file and sends SIGTERM to its process group. False when
// the thread has no run.
bool stop_run(RunRegistry& registry, std::string_view thread_id);

// Stops every run: the thread ids are copied out under the lock, then each is stopped without it.
// A poisoned lock stops nothing.
void stop_all_runs(RunRegistry& registry);

}  // namespace pelko::runs
