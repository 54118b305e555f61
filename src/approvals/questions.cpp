/*
 * Puts an agent's question to someone and words the answer for the agent. ask_person looks for a
 * teammate who plays the role; if there is one, ask_teammate stores a waiting request and starts a
 * helper thread that creates the cloud ask and polls it, otherwise request_approval asks the
 * person here. The helper and the person here share the request's channel, and the pending map
 * tells the helper when the request is closed. ask_person_reply_text turns either outcome into
 * text and an error flag.
 */
#include "approvals/questions.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>

#include <fmt/format.h>

#include "approvals/permissions.h"
#include "approvals/waiting_request.h"
#include "db/store.h"
#include "db/thread_events.h"
#include "pelko/asks.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace pelko::approvals {

namespace {

// Sleeps for `interval`, or less once `stop` is set.
void sleep_unless_stopped(std::chrono::milliseconds interval, const std::stop_token& stop) {
  // Nothing else uses the mutex or notifies the condition; they let the wait listen to the stop
  // token, which wakes it early.
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  (void)woken.wait_for(lock, stop, interval, [] { return false; });
}

// The cloud side of a teammate question, on its own thread.
void ask_teammate_through_cloud(std::stop_token stop, OutcomeSender sender,
                                std::string teammate_name, std::string request_id,
                                std::chrono::milliseconds interval, Json body,
                                std::shared_ptr<db::Database> database,
                                std::shared_ptr<db::RunEventSink> run_events,
                                std::shared_ptr<PendingLock> pending) {
  auto created = cloud::create_cloud_ask(std::move(body));
  // A failed ask is sent as the outcome, which ends the wait: the agent gets the reason and can
  // turn to the person here.
  if (!created) {
    (void)sender.send(Deny{fmt::format(
        "The ask could not reach {} through Pelko ({}). Ask the person at this machine instead.",
        teammate_name, created.error())});
    return;
  }
  std::string ask_id = json_string(*created, "id").value_or("");

  // The ask's id goes into the stored item, where final_data in ask_teammate picks it up by
  // reading the item again. A failure here only leaves the id out; polling goes on.
  if (auto item = db::find_approval_item(*database, request_id)) {
    Json data = item->data;
    data["ask_id"] = ask_id;
    if (auto changed = db::update_item_data(*database, item->id, data)) {
      run_events->item_added(*changed);
    }
  }

  for (;;) {
    // A stopping endpoint has released the request: it is found closed below.
    sleep_unless_stopped(interval, stop);
    bool open = false;
    // A pending map that can't be locked counts as closed, so the helper ends.
    if (auto map = pending->lock()) open = (*map)->contains(request_id);
    if (!open) {
      // Answered here, the turn ended or the thread went: the teammate need not answer.
      (void)cloud::ask_request(ask_id);
      return;
    }
    auto ask = cloud::get_cloud_ask(ask_id);
    // A failed poll is not an outcome: the next one comes after another interval.
    if (!ask) continue;
    std::string status = json_string(*ask, "status").value_or("open");
    // A hand-back is sent as Answers too; `kind` tells ask_person_reply_text which wording to use,
    // and `by` tells it that a teammate answered.
    if (status == "answered" || status == "handed_back") {
      std::string by = teammate_name;
      if (auto to = json_member_or(*ask, "to", nullptr); to.is_object()) {
        by = json_string(to, "name").value_or(teammate_name);
      }
      Json answers = {{"answer", json_member_or(*ask, "answer", nullptr)},
                      {"kind", json_string(*ask, "answerKind").value_or("answer")},
                      {"by", by}};
      (void)sender.send(Answers{std::move(answers)});
      return;
    }
    if (status == "withdrawn") {
      (void)sender.send(Deny{fmt::format("The ask to {} was withdrawn.", teammate_name)});
      return;
    }
  }
}

}  // namespace

std::chrono::milliseconds read_poll_interval() {
  const char* raw = std::getenv("PELKO_DESKTOP_POLL_MS");
  if (!raw) return kDefaultPollInterval;
  std::string_view value(raw);
  if (value.starts_with('+')) value.remove_prefix(1);
  // Eighteen digits always fit the long long that stoll returns, so it can't throw out_of_range
  // here. `+250` gives 250 ms; `2s` and `-5` give the default.
  if (value.empty() || value.size() > 18 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultPollInterval;
  }
  return std::chrono::milliseconds(std::stoll(std::string(value)));
}

std::optional<Teammate> find_teammate_role(ApprovalServer& server, std::string_view thread_id,
                                           std::string_view role) {
  auto thread = db::load_thread(*server.database, thread_id);
  if (!thread || !thread->persona_id) return std::nullopt;
  auto subagents = db::list_subagents(*server.database, *thread->persona_id);
  if (!subagents) return std::nullopt;
  // Both sides are compared as slugs, and the first match in the list's order wins. An empty
  // sub-agent role is not compared, so only the name can match then.
  std::string target = slugify(role);
  for (const auto& s : *subagents) {
    if (s.played_by != "teammate") continue;
    if (slugify(s.name) == target || (!s.role.empty() && slugify(s.role) == target)) {
      return Teammate{s.teammate_id, s.teammate_name};
    }
  }
  return std::nullopt;
}

Json cloud_ask_body(ApprovalServer& server, std::string_view thread_id, const Json& arguments,
                    const Teammate& teammate) {
  std::string title;
  // If the thread can't be loaded, the title stays empty and the ask still goes out.
  if (auto thread = db::load_thread(*server.database, thread_id)) title = thread->title;
  return Json{{"to", teammate.id},
              {"role", json_member_or(arguments, "role", nullptr)},
              {"question", json_member_or(arguments, "question", nullptr)},
              {"drafts", json_member_or(arguments, "drafts", Json::array())},
              {"context", json_member_or(arguments, "context", Json::array())},
              {"threadTitle", title}};
}

ApprovalOutcome ask_teammate(ApprovalServer& server, std::string_view thread_id,
                             const Json& arguments, const Teammate& teammate) {
  std::string request_id = new_uuid_v4();
  Json data = {{"request_id", request_id},
               {"tool", "ask_person"},
               {"input", arguments},
               {"status", "pending"},
               {"teammate", {{"id", teammate.id}, {"name", teammate.name}}}};
  WaitingRequest request;
  request.request_id = request_id;
  request.data = std::move(data);
  request.could_not_show = kCouldNotShowQuestion;
  // wait_for_person runs this before it blocks, so references to the locals hold here. The helper
  // thread may outlive this call, so its lambda takes copies, shared pointers and the moved sender
  // instead.
  request.while_waiting = [&](OutcomeSender cloud_sender) {
    Json body = cloud_ask_body(server, thread_id, arguments, teammate);
    auto interval = read_poll_interval();
    // Without the cloud thread the question still waits for the person here.
    (void)server.helpers.start([sender = std::make_shared<OutcomeSender>(std::move(cloud_sender)),
                                name = teammate.name, request_id, interval, body = std::move(body),
                                database = server.database, run_events = server.run_events,
                                pending = server.pending](std::stop_token stop) mutable {
      ask_teammate_through_cloud(stop, std::move(*sender), name, request_id, interval,
                                 std::move(body), database, run_events, pending);
    });
  };
  // `stored` is the data as first inserted, so saving it would drop an `ask_id` written since; it
  // serves only when the item can't be read again.
  request.final_data = [&](const ApprovalOutcome& outcome, Json stored) {
    // The cloud thread may have added the ask's id meanwhile.
    Json final_data = std::move(stored);
    if (auto reloaded = db::find_approval_item(*server.database, request_id))
      final_data = reloaded->data;
    const auto* answers = std::get_if<Answers>(&outcome);
    // Allow and Deny both end as `unanswered`; unlike final_status, this gives no `refused`.
    final_data["status"] = answers ? "answered" : "unanswered";
    if (answers) final_data["answers"] = answers->value;
    return final_data;
  };
  return wait_for_person(server, thread_id, std::move(request));
}

std::pair<std::string, bool> ask_person(ApprovalServer& server, std::string_view thread_id,
                                        const Json& arguments) {
  std::string role = json_string(arguments, "role").value_or(kTheRole);
  ApprovalOutcome outcome = Allow{};
  if (auto teammate = find_teammate_role(server, thread_id, role)) {
    outcome = ask_teammate(server, thread_id, arguments, *teammate);
  } else {
    // The bare tool name matters: with the local prefix request_approval would return Allow at
    // once and no one would be asked.
    outcome = request_approval(server, thread_id,
                               Json{{"tool_name", "ask_person"}, {"input", arguments}});
  }
  return ask_person_reply_text(outcome, role);
}

std::pair<std::string, bool> ask_person_reply_text(const ApprovalOutcome& outcome,
                                                   std::string_view role) {
  // An allowance carries no text, so for a question it counts as an error.
  if (std::holds_alternative<Allow>(outcome))
    return {fmt::format("{} gave no answer.", role), true};
  if (const auto* deny = std::get_if<Deny>(&outcome)) return {deny->message, true};
  const Json& value = std::get<Answers>(outcome).value;
  std::string answer = std::string(text::trim(json_string(value, "answer").value_or("")));
  auto by = json_string(value, "by");
  // The cloud helper always sets `by`, so an answer without it is worded as the person's own.
  if (!by) return {fmt::format("{} (played by the person) answered:\n{}", role, answer), false};
  std::string kind = json_string(value, "kind").value_or("answer");
  if (kind == "hand_back") {
    std::string note = answer.empty() ? "" : "\nTheir note: " + answer;
    return {
        fmt::format("{} handed {} back to you: decide it yourself, and say in one line what you "
                    "chose.{}",
                    *by, role, note),
        false};
  }
  if (kind == "question") {
    return {fmt::format("{}, who plays {}, asks you before answering:\n{}\nAnswer it in the "
                        "thread, then ask again with ask_person.",
                        *by, role, answer),
            false};
  }
  return {fmt::format("{} (played by {}, a teammate) answered:\n{}", role, *by, answer), false};
}

}  // namespace pelko::approvals
