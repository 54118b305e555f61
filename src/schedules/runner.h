#pragma once
// Running the schedules that have come due: each becomes a new thread with the schedule's prompt as
// its first message, through the same thread creation as the `thread_start` command.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "db/database.h"
#include "db/records.h"

namespace pelko::schedules {

// The new thread a due schedule asks for, in the fields of the `thread_start` record that a
// schedule sets; its workspace, base branch, origin and persona stay absent.
struct ThreadLaunch {
  std::string project_id;
  std::string provider;
  std::string model;   // always empty: the agent program chooses
  std::string effort;  // always empty
  std::string access;
  bool worktree = false;
  std::string text;  // the schedule's prompt
};

// Creates the thread and starts its first turn; answers once the turn has started, with the new
// thread or the sentence that says why it could not.
using ThreadStarter = std::function<std::expected<db::Thread, std::string>(const ThreadLaunch&)>;

using Clock = std::function<std::int64_t()>;

// The due time after a run at `now`: the first `next_at + k * step` (k >= 1) later than `now`;
// none when it does not fit a signed 64-bit integer.
std::optional<std::int64_t> next_run_at(std::int64_t next_at, std::int64_t step, std::int64_t now);

// Claims and launches every enabled schedule whose due time has come, earliest first, one after
// the other, recording each outcome on its row. Failures skip a schedule silently; without a
// starter nothing is claimed.
void run_due_schedules(db::Database& db, const ThreadStarter& start_thread, const Clock& clock);

}  // namespace pelko::schedules
