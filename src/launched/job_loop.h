#pragma once
// The local-agent job loop: one tick per pass of the background poll loop. A tick either looks
// after the one piece of launched work in progress (reports its thread's new messages and last
// tool, and completes it once the turn has ended) or, with nothing in progress and launched work
// switched on, announces this machine to the cloud and claims at most one job, which it starts
// as a thread. Its only state is the setting "launched_work_active". Every request blocks: run a
// tick on the poll loop's thread, never on the UI thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.h"
#include "launched/launched_work.h"
#include "platform/json.h"
#include "runs/thread_create.h"

namespace pelko::launched {

inline constexpr const char* kHeartbeatPath = "/v1/local-agent/heartbeat";
inline constexpr const char* kClaimPath = "/v1/local-agent/requests/claim?kind=job";
inline constexpr const char* kProgramVersion = "0.2.2";

// clang-format off
inline constexpr const char* kBadJobId = "Pelko sent an id this app does not accept.";
inline constexpr const char* kNoNamespace = "The launched work names no namespace.";
inline constexpr const char* kCouldNotStart = "Pelko Desktop could not start the agent: ";
inline constexpr const char* kCouldNotRecord = "Pelko Desktop could not record the launched work, so it stopped the agent: ";
inline constexpr const char* kThreadDeleted = "The thread of this piece was deleted in Pelko Desktop before the agent finished.";
inline constexpr const char* kFinishedWithoutWord = "The agent finished without a word.";
inline constexpr const char* kStoppedByPerson = "The turn was stopped on the person's machine before the agent finished.";
inline constexpr const char* kStoppedOnError = "The agent stopped on an error.";
// clang-format on

// What a tick works with: the thread creation of `thread_start` (its database is the loop's)
// and the version announced in the heartbeat.
struct JobLoop {
  runs::ThreadServices threads;
  std::string version = kProgramVersion;
};

// The usage reported with a completion, from the thread's last "result" item.
struct JobUsage {
  std::int64_t cost_cents = 0;
  std::int64_t duration_ms = 0;
  std::int64_t tokens_in = 0;
  std::int64_t tokens_out = 0;
};

// One tick. Nothing fails it: whatever goes wrong ends the tick, and the next starts over.
void run_local_agent_jobs(const JobLoop& loop);

// The half of a tick that looks after the piece in progress.
void report_launched_work(const JobLoop& loop, const ActiveLaunchedWork& active);

// POST "/v1/local-agent/requests/{id}/complete" with {"failed", "reply", "usage"?}; the error is
// the sign-in's, the id's or the cloud's text without its code.
std::expected<void, std::string> complete_local_agent_request(std::string_view id,
                                                              std::string_view reply, bool failed,
                                                              const std::optional<JobUsage>& usage);

// "/v1/local-agent/requests/{id}/{action}" for an id of ASCII letters, digits, "-" and "_".
std::expected<std::string, std::string> local_agent_request_path(std::string_view id,
                                                                 std::string_view action);

// The heartbeat's body: {"runtime": "desktop", "sessions": {"max": 1, "running": 0}, "version"}.
Json heartbeat_body(std::string_view version);

// The origin of a launched thread, from the job's id and its request.
Json launched_work_origin(std::string_view job_id, const Json& request);

// The first message of a launched thread.
std::string launched_work_prompt(const Json& request);

// From the last "result" item of the items; zeros without one.
JobUsage job_usage(const std::vector<db::ThreadItem>& items);
Json job_usage_json(const JobUsage& usage);

// The reply and failure flag of a completion, from the thread's ended status and all its items.
struct Completion {
  std::string reply;
  bool failed = false;
};
Completion completion_of(std::string_view status, const std::vector<db::ThreadItem>& items);

}  // namespace pelko::launched
