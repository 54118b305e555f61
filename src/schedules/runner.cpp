#include "schedules/runner.h"

#include <algorithm>
#include <limits>

#include "db/query.h"
#include "schedules/schedules.h"

namespace pelko::schedules {

namespace {

// clang-format off
// Changes the row only while it still holds the due time that was read, is enabled and its last
// thread is not running, so one due time launches at most one thread.
constexpr const char* kClaim = "UPDATE schedules SET next_at = ?3, enabled = ?4, last_at = ?5, last_error = 'Launch interrupted before its outcome was saved.'\n        WHERE id = ?1 AND enabled = 1 AND next_at = ?2 AND next_at <= ?5\n        AND NOT EXISTS (SELECT 1 FROM threads WHERE id = schedules.last_thread AND status = 'running')";
// clang-format on

// clang-format off
constexpr const char* kRecordOutcome = "UPDATE schedules SET last_thread = ?2, last_error = ?3, enabled = CASE WHEN ?3 IS NOT NULL THEN 0 ELSE enabled END WHERE id = ?1";
// clang-format on

struct Claim {
  std::int64_t next_at;
  bool enabled;
};

bool claim(db::Database& db, const Schedule& s, const Claim& c, std::int64_t now) {
  auto changed = db::execute(db, kClaim, [&](db::Statement& st) {
    st.bind(1, s.id).bind(2, s.next_at).bind(3, c.next_at).bind(4, c.enabled ? 1 : 0).bind(5, now);
  });
  return changed && *changed == 1;
}

void record_outcome(db::Database& db, const std::string& id,
                    const std::expected<db::Thread, std::string>& outcome) {
  (void)db::execute(db, kRecordOutcome, [&](db::Statement& st) {
    st.bind(1, id);
    if (outcome) {
      st.bind(2, outcome->id).bind(3, nullptr);
    } else {
      st.bind(2, nullptr).bind(3, outcome.error());
    }
  });
}

void run_one(db::Database& db, const Schedule& s, const ThreadStarter& start_thread,
             const Clock& clock) {
  std::int64_t now = clock();
  if (!s.enabled || now < s.next_at) return;
  auto step = parse_repeat(s.repeat);
  if (!step) return;

  Claim next{s.next_at, false};
  if (*step) {
    auto due = next_run_at(s.next_at, **step, now);
    if (!due) return;
    next = {*due, true};
  }
  if (!claim(db, s, next, now)) return;

  ThreadLaunch launch;
  launch.project_id = s.project_id;
  launch.provider = s.provider;
  launch.access = s.access;
  launch.text = s.prompt;
  record_outcome(db, s.id, start_thread(launch));
}

}  // namespace

std::optional<std::int64_t> next_run_at(std::int64_t next_at, std::int64_t step, std::int64_t now) {
  if (step <= 0) return std::nullopt;
  // 128-bit arithmetic: the late span and the product cannot overflow on the way.
  __int128 late = std::max<__int128>(static_cast<__int128>(now) - next_at, 0);
  __int128 due = next_at + static_cast<__int128>(step) * (late / step + 1);
  if (due > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  return static_cast<std::int64_t>(due);
}

void run_due_schedules(db::Database& db, const ThreadStarter& start_thread, const Clock& clock) {
  if (!start_thread) return;
  auto schedules = list_schedules(db);
  if (!schedules) return;
  for (const auto& s : *schedules) run_one(db, s, start_thread, clock);
}

}  // namespace pelko::schedules
