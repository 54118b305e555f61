/*
 * Takes jobs from the cloud one at a time, runs each as a local agent thread and reports back on
 * it. What links one pass of run_local_agent_jobs to the next is a record in the database settings
 * holding the job, its thread and the last item sent. With a record present, a pass only reports
 * on that job; without one, it sends a heartbeat, claims a job and starts it. The record is
 * written once the thread has started and is deleted only after the cloud has accepted the
 * completion, so a completion that fails is tried again on a later pass.
 */
#include "launched/job_loop.h"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "agent/agent_cli.h"
#include "agent/agent_text.h"
#include "db/store.h"
#include "namespace/namespaces.h"
#include "pelko/account.h"
#include "pelko/cloud_client.h"
#include "runs/run_registry.h"

namespace pelko::launched {

namespace {

// One POST with the account key, read from the env file anew.
cloud::CloudResult post_signed_in(std::string_view path, const Json& body) {
  auto signed_in = cloud::require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  return cloud::cloud_request(signed_in->env.lines, path, signed_in->key, body);
}

// A report that is sent once; whatever becomes of it is dropped.
void send_report(std::string_view job, std::string_view action, const Json& body) {
  auto path = local_agent_request_path(job, action);
  if (!path) return;
  (void)post_signed_in(*path, body);
}

// The id becomes one segment of a request path, so only ASCII letters, digits, '-' and '_' are let
// through. An id such as "a/b" would address a different path and is refused, as is an empty one.
bool is_plain_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A count that is missing or does not read as a 64-bit integer is reported as 0.
std::int64_t usage_count(const Json& data, std::string_view key) {
  const Json* value = json_find(data, key);
  return value ? agent::json_int64(*value).value_or(0) : 0;
}

// Dollars become whole cents by rounding to the nearest, so 0.126 gives 13. A missing or
// non-numeric cost counts as 0, and values out of range are held at the int64 limits, because
// casting such a double to an integer is undefined.
std::int64_t cost_in_cents(const Json& data) {
  const Json* cost = json_find(data, "cost_usd");
  if (!cost || !cost->is_number()) return 0;
  double cents = std::round(cost->get<double>() * 100.0);
  // NaN compares false with everything, so it would slip past both range checks below and reach
  // the cast.
  if (std::isnan(cents)) return 0;
  // 2^63 is exact as a double; anything at or above it is beyond the largest int64.
  constexpr double kTop = 9223372036854775808.0;
  // The test is >= here because 2^63 itself no longer fits, but < on the next line because -2^63
  // does.
  if (cents >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (cents < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(cents);
}

// The "text" of the last item that matches, or none when no item does.
template <typename Match>
std::optional<std::string> last_text(const std::vector<db::ThreadItem>& items, Match match) {
  // The search runs from the newest item back, and the first match ends it whatever its text is.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (match(*it)) return json_str_field(it->data, "text");
  }
  return std::nullopt;
}

// The "capCents" of the request when it is an integer that fits 64 signed bits, else null.
Json cap_cents(const Json& request) {
  const Json* cap = json_find(request, "capCents");
  if (!cap) return nullptr;
  auto cents = agent::json_int64(*cap);
  return cents ? Json(*cents) : Json(nullptr);
}

// Only the first entry of "projects" is used; the key is empty when the list is missing or empty
// or its first entry is not text.
std::string project_key(const Json& request) {
  const Json* projects = json_array(request, "projects");
  if (!projects || projects->empty() || !projects->front().is_string()) return {};
  return projects->front().get<std::string>();
}

// Lets callers read fields of a missing member as if it were there, through one shared null. The
// reference otherwise points into `object`, which has to outlive it.
const Json& member_or_null(const Json& object, std::string_view key) {
  static const Json kNull;
  const Json* member = json_find(object, key);
  return member ? *member : kNull;
}

// The default persona's id: the first with is_default set; an unreadable list counts as none.
std::optional<std::string> default_persona_id(db::Database& db) {
  auto personas = db::list_personas(db);
  if (!personas) return std::nullopt;
  for (const auto& persona : *personas) {
    if (persona.is_default) return persona.id;
  }
  return std::nullopt;
}

struct ClaimedJob {
  std::string id;
  Json request;
};

// The claim's answer as a job: an object with a text "id" and an object "request".
std::optional<ClaimedJob> read_claim(const Json& answer) {
  // Any other shape of answer is taken as no job, which ends the pass quietly. The id and request
  // are copied, so the job does not depend on the answer.
  const std::string* id = json_string_ptr(answer, "id");
  const Json* request = json_find(answer, "request");
  if (!id || !request || !request->is_object()) return std::nullopt;
  return ClaimedJob{*id, *request};
}

// Starts the claimed job's thread with the access `mode` and marks the job as in progress.
void start_claimed_job(const JobLoop& loop, const ClaimedJob& job, const std::string& mode) {
  // Every early exit below completes the job as failed with its reason, so that a claimed job is
  // not simply dropped. The workspace is checked before a thread is created, because the thread is
  // placed in it.
  db::Database& db = *loop.threads.database;
  const std::string workspace = json_str_field(job.request, "workspace");
  if (workspace.empty()) {
    (void)complete_local_agent_request(job.id, kNoNamespace, true, std::nullopt);
    return;
  }
  if (auto valid = namespaces::validate_namespace_slug(workspace); !valid) {
    (void)complete_local_agent_request(job.id, valid.error(), true, std::nullopt);
    return;
  }

  runs::NewThread thread;
  thread.workspace = workspace;
  // Codex is the fallback when no claude program is found; it is not looked up at this point.
  thread.provider = agent::find_agent_cli("claude") ? "claude" : "codex";
  thread.access = mode;
  thread.origin = launched_work_origin(job.id, job.request);
  thread.text = launched_work_prompt(job.request);
  thread.persona_id = default_persona_id(db);
  auto started = runs::create_thread_and_start(thread, loop.threads);
  if (!started) {
    (void)complete_local_agent_request(job.id, kCouldNotStart + started.error(), true,
                                       std::nullopt);
    return;
  }

  // Without its mark the job would run unreported while the next tick claims another: stop the
  // thread and give the job back as failed at once.
  ActiveLaunchedWork active{job.id, started->id, 0};
  // The record starts with 0 as the last item sent, so the first report takes in each item with an
  // id above 0.
  auto marked =
      db::set_setting(db, db::kLaunchedWorkActive, dump(active_launched_work_json(active)));
  if (marked) return;
  if (loop.threads.registry) (void)runs::stop_run(*loop.threads.registry, started->id);
  (void)complete_local_agent_request(job.id, kCouldNotRecord + marked.error(), true, std::nullopt);
}

}  // namespace

// The id "j-1" with the action "complete" gives /v1/local-agent/requests/j-1/complete. Only the id
// is checked; the action is expected to be one of the fixed words used in this code.
std::expected<std::string, std::string> local_agent_request_path(std::string_view id,
                                                                 std::string_view action) {
  if (!is_plain_id(id)) return std::unexpected(std::string(kBadJobId));
  return fmt::format("/v1/local-agent/requests/{}/{}", id, action);
}

// Succeeds only when the cloud has answered the request without an error, which is what
// report_launched_work waits for before it deletes its record. Without usage the body has no
// "usage" member at all, as for jobs that never got a thread.
std::expected<void, std::string> complete_local_agent_request(
    std::string_view id, std::string_view reply, bool failed,
    const std::optional<JobUsage>& usage) {
  auto signed_in = cloud::require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  Json body{{"failed", failed}, {"reply", reply}};
  if (usage) body["usage"] = job_usage_json(*usage);
  auto path = local_agent_request_path(id, "complete");
  if (!path) return std::unexpected(path.error());
  auto answer = cloud::cloud_request(signed_in->env.lines, *path, signed_in->key, body);
  if (!answer) return std::unexpected(cloud::strip_error_code(answer.error()));
  return {};
}

// The running count can be a fixed 0 because the heartbeat is sent only on a pass that found no
// active job.
Json heartbeat_body(std::string_view version) {
  return Json{
      {"runtime", "desktop"}, {"sessions", Json{{"max", 1}, {"running", 0}}}, {"version", version}};
}

// Missing texts become empty strings and an unusable cap becomes null, so the origin has the same
// nine members for each request. An empty tag is replaced by "initiative", whereas the prompt uses
// "Pelko" in its place.
Json launched_work_origin(std::string_view job_id, const Json& request) {
  const Json& initiative = member_or_null(request, "initiative");
  const Json& item = member_or_null(request, "workItem");
  std::string tag = json_str_field(initiative, "tag");
  return Json{{"capCents", cap_cents(request)},
              {"initiative", json_str_field(initiative, "title")},
              {"initiativeId", json_str_field(initiative, "id")},
              {"jobId", job_id},
              {"kind", json_str_field(item, "kind")},
              {"project", project_key(request)},
              {"tag", tag.empty() ? std::string("initiative") : tag},
              {"title", json_str_field(item, "title")},
              {"workItemId", json_str_field(item, "id")}};
}

std::string launched_work_prompt(const Json& request) {
  const Json& initiative = member_or_null(request, "initiative");
  const Json& item = member_or_null(request, "workItem");
  const std::string tag = json_str_field(initiative, "tag");
  const std::string project = project_key(request);
  const std::string launched_by = json_str_field(request, "launchedBy");
  const std::string goal = json_str_field(initiative, "goal");
  const std::string previous = json_str_field(item, "previousOutcome");

  std::vector<std::string> lines;
  // With no tag, the kind "task" and the title "Fix login", the first line reads "Pelko task: Fix
  // login".
  lines.push_back(fmt::format("{} {}: {}", tag.empty() ? "Pelko" : tag,
                              json_str_field(item, "kind"), json_str_field(item, "title")));
  lines.emplace_back();
  lines.push_back(fmt::format(
      "This piece of the Pelko initiative \"{}\" (project {}) was launched in Pelko by {}.",
      json_str_field(initiative, "title"), project,
      launched_by.empty() ? "a person" : launched_by));
  // The goal and the previous outcome get a line only when there is text for them, so the agent
  // sees no empty headings.
  if (!goal.empty()) lines.push_back("Goal of the initiative: " + goal);
  if (!previous.empty()) lines.push_back("What the previous run of this piece left: " + previous);
  lines.emplace_back();
  lines.push_back(fmt::format(
      "You have Pelko's tools in this thread. First read the initiative's context with "
      "get_initiative_context (project {}, initiativeId {}), then do the piece and end with what "
      "you did.",
      project, json_str_field(initiative, "id")));
  lines.push_back(fmt::format("The piece's id is {}.", json_str_field(item, "id")));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Only the last "result" item counts; earlier ones are not added up. Without one the usage is a
// default JobUsage.
JobUsage job_usage(const std::vector<db::ThreadItem>& items) {
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->kind != "result") continue;
    return JobUsage{cost_in_cents(it->data), usage_count(it->data, "duration_ms"),
                    usage_count(it->data, "tokens_in"), usage_count(it->data, "tokens_out")};
  }
  return {};
}

Json job_usage_json(const JobUsage& usage) {
  return Json{{"costCents", usage.cost_cents},
              {"durationMs", usage.duration_ms},
              {"tokensIn", usage.tokens_in},
              {"tokensOut", usage.tokens_out}};
}

// The order of the tests decides the reply. A "done" thread answers with its last own reply and
// counts as success, and a "stopped" one gets a fixed text. With another status the last notice is
// preferred over the agent's own reply, since the reply may predate the trouble: a notice "limit
// reached" after the reply "Working on it" yields the notice, marked failed.
Completion completion_of(std::string_view status, const std::vector<db::ThreadItem>& items) {
  auto own_reply = last_text(items, is_own_reply);
  if (status == "done") return {own_reply.value_or(kFinishedWithoutWord), false};
  if (status == "stopped") return {kStoppedByPerson, true};
  auto notice = last_text(items, [](const db::ThreadItem& i) { return i.kind == "notice"; });
  if (notice) return {std::move(*notice), true};
  return {own_reply.value_or(kStoppedOnError), true};
}

void report_launched_work(const JobLoop& loop, const ActiveLaunchedWork& active) {
  db::Database& db = *loop.threads.database;
  auto thread = db::load_thread(db, active.thread);
  if (!thread) {
    // The record goes only when the cloud has taken the completion; otherwise it stays and the
    // next pass tries again.
    if (complete_local_agent_request(active.job, kThreadDeleted, true, std::nullopt))
      (void)db::delete_setting(db);
    return;
  }

  // A list that cannot be read counts as empty, which leaves the mark of the last item sent where
  // it was.
  auto listed = db::list_thread_items(db, active.thread);
  std::vector<db::ThreadItem> items = listed ? std::move(*listed) : std::vector<db::ThreadItem>{};
  std::vector<db::ThreadItem> fresh;
  for (const auto& item : items) {
    // With 5 as the last item sent and items 4 to 7 in the list, 6 and 7 are fresh and the new
    // mark is 7. Taking the mark from the last fresh item needs the list to be in ascending id
    // order.
    if (item.id > active.sent) fresh.push_back(item);
  }
  ActiveLaunchedWork next = active;
  if (!fresh.empty()) next.sent = fresh.back().id;

  // A thread that has no session id yet is reported under its own id.
  std::string session = thread->session_id.empty() ? thread->id : thread->session_id;
  Json messages = Json::array();
  for (Json message : build_job_messages(fresh, session, agent::provider_label(thread->provider)))
    messages.push_back(std::move(message));
  if (!messages.empty()) send_report(active.job, "messages", Json{{"messages", messages}});

  // Only the newest fresh tool call is sent as the current step; older ones in the same pass are
  // passed over.
  for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
    if (it->kind != "tool") continue;
    send_report(active.job, "progress", Json{{"step", json_str_field(it->data, "name")}});
    break;
  }

  // Saves the moved mark, both while the thread runs and when the completion did not get through.
  // In the second case the next pass treats only newer items as fresh but attempts the completion
  // again.
  auto keep_active = [&] {
    (void)db::set_setting(db, db::kLaunchedWorkActive, dump(active_launched_work_json(next)));
  };
  if (thread->status == "running") {
    keep_active();
    return;
  }

  // The reply and the usage are drawn from all items, not just the fresh ones, because an earlier
  // pass may already have sent the item that holds them.
  Completion completion = completion_of(thread->status, items);
  if (complete_local_agent_request(active.job, completion.reply, completion.failed,
                                   job_usage(items))) {
    (void)db::delete_setting(db);
    return;
  }
  keep_active();
}

void run_local_agent_jobs(const JobLoop& loop) {
  if (!loop.threads.database) return;
  db::Database& db = *loop.threads.database;
  // Looked at before the mode, so a job that has already started is still reported on and
  // completed after the mode is switched off.
  if (auto active = read_launched_work_active(db)) {
    report_launched_work(loop, parse_active_launched_work(*active));
    return;
  }
  const std::string mode = launched_work_mode(db);
  if (mode == "off") return;

  auto signed_in = cloud::require_sign_in();
  if (!signed_in) return;
  // The heartbeat has to succeed before a job is claimed; if it fails, the pass ends with nothing
  // taken on.
  auto beat = cloud::cloud_request(signed_in->env.lines, kHeartbeatPath, signed_in->key,
                                   heartbeat_body(loop.version));
  if (!beat) return;
  auto claimed = post_signed_in(kClaimPath, Json::object());
  if (!claimed) return;
  auto job = read_claim(*claimed);
  if (!job) return;
  // The mode read at the top of this pass becomes the access of the new thread.
  start_claimed_job(loop, *job, mode);
}

}  // namespace pelko::launched
