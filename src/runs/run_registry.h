#pragma once
// The running turns by thread id, the local MCP endpoint's handle and the update-install lock,
// and stopping a run from outside. One registry lives for the whole process; the setup step, the
// turn start, the run driver and the project, thread and update commands share it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "approvals/approval_server.h"
#include "platform/lock.h"
#include "platform/process.h"

namespace pelko::runs {

// How long a stopped run has to end before its process group gets SIGKILL.
inline constexpr std::chrono::seconds kGraceDelay{3};

using CancelledFlag = std::shared_ptr<std::atomic<bool>>;

struct Run {
  std::optional<std::filesystem::path> settings_file;
  // Set by stop_run; read by the run driver. The flag's identity also names the run, so that
  // code holding it can tell whether the registered run is still its own.
  CancelledFlag cancelled = std::make_shared<std::atomic<bool>>(false);
  std::int32_t pgid = 0;
  // The private record that lets the next start end the group after an unclean exit; it goes
  // with the run.
  std::shared_ptr<process::GroupRecordFile> group_record;
};

using RunMap = std::map<std::string, Run, std::less<>>;
using RunMapLock = PoisonMutex<RunMap>;

class RunRegistry {
 public:
  // Sets the endpoint's handle once; false when it was already set.
  bool set_approval_server(approvals::ApprovalServerPtr server);
  // The endpoint's handle; cleared for good once the endpoint stopped listening.
  approvals::ApprovalServerPtr approval_server() const;

  // The runs by thread id; the lock order is installing_update before runs, runs before the
  // endpoint's pending requests.
  auto lock_runs() { return runs_->lock(); }
  // The runs map itself, shared with the delayed kill of a stop, which may outlive the call.
  const std::shared_ptr<RunMapLock>& runs() const { return runs_; }
  // True while an update install is in progress.
  auto lock_installing_update() { return installing_update_.lock(); }

  // Whether the thread has a run; registered before its program starts, so a request the program
  // sends at once already finds it.
  bool run_is_registered(std::string_view thread_id) const;
  // Registers the run of a thread that has none; false when the thread has one already.
  std::expected<bool, std::string> add_run(std::string_view thread_id, Run run);
  // Gives the registered run named by `run` its process group (and the group's record). A run
  // that was stopped before it had one gets the stop's signals now: SIGTERM and the delayed kill.
  void set_run_group(std::string_view thread_id, const CancelledFlag& run, std::int32_t pgid,
                     std::shared_ptr<process::GroupRecordFile> record = nullptr);
  // Unregisters the thread's run when it is still the one named by `run`.
  void remove_run(std::string_view thread_id, const CancelledFlag& run);
  // The number of runs, or -1 when the runs lock is poisoned.
  std::int64_t count_active_runs();

 private:
  mutable std::mutex server_mutex_;  // guards server_
  approvals::ApprovalServerPtr server_;
  std::shared_ptr<RunMapLock> runs_ = std::make_shared<RunMapLock>();
  PoisonMutex<bool> installing_update_{false};
};

using RunRegistryPtr = std::shared_ptr<RunRegistry>;

// Ends a thread's run from outside, all under the runs lock: marks it cancelled, removes its
// private settings file, ends the thread's requests that wait for the person, sends SIGTERM to
// its process group and starts the delayed kill. False when the thread has no run (or the lock
// is poisoned).
bool stop_run(RunRegistry& registry, std::string_view thread_id);

// SIGKILL to `pgid` when the run registered for the thread is still the one that was stopped
// (the same cancelled flag). A pgid that is not positive is never signalled.
void kill_if_still_stopped(RunMapLock& runs, std::string_view thread_id, std::int32_t pgid,
                           const CancelledFlag& stopped);

// The delayed kill of a stopped run: kill_if_still_stopped once `delay` has passed, on a timer of
// the task runtime. Does not block.
void kill_after_grace(const std::shared_ptr<RunMapLock>& runs, const std::string& thread_id,
                      std::int32_t pgid, const CancelledFlag& stopped,
                      std::chrono::milliseconds delay);

}  // namespace pelko::runs
