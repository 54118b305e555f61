/*
 * Carries one request from its stored item to its recorded outcome, blocking the caller in
 * between. wait_for_person inserts the item, puts a sender into the shared pending map and waits
 * on the receiver; the outcome comes through that sender or through the clone given to a helper.
 * Registration comes before the check for a release, so a release is either seen by that check or
 * finds the entry.
 */
#include "approvals/waiting_request.h"

#include <algorithm>

#include "db/store.h"
#include "db/thread_events.h"

namespace pelko::approvals {

namespace {

bool still_waiting(PendingLock& pending, std::string_view thread_id) {
  auto waiting = list_waiting_threads(pending);
  return std::find(waiting.begin(), waiting.end(), thread_id) != waiting.end();
}

// A release that came before the request was registered missed it: end it as that release
// would have (the turn's end, or the endpoint's stop).
void end_if_released(ApprovalServer& server, std::string_view thread_id,
                     const std::string& request_id) {
  bool stopping = server.stopping();
  if (!stopping && server.turn_running(thread_id)) return;
  std::optional<PendingRequest> request;
  if (auto map = server.pending->lock()) request = take_pending_request(**map, request_id);
  if (!request) return;
  (void)request->sender.send(Deny{stopping ? kClosedWithoutAnswer : kTurnEnded});
}

}  // namespace

ApprovalOutcome wait_for_person(ApprovalServer& server, std::string_view thread_id,
                                WaitingRequest request) {
  auto item = db::insert_item(*server.database, thread_id, "approval", request.data);
  if (!item) return Deny{request.could_not_show};

  auto [sender, receiver] = outcome_channel();
  OutcomeSender helper_sender = sender.clone();
  ApprovalOutcome outcome = Allow{};
  bool registered = false;
  if (auto map = server.pending->lock()) {
    (*map)->emplace(request.request_id, PendingRequest{std::move(sender), std::string(thread_id)});
    registered = true;
  } else {
    // Nothing could ever answer a request that is not in the map.
    outcome = Deny{map.error()};
  }

  if (registered) {
    server.run_events->item_added(*item);
    server.run_events->waiting(thread_id, true);
    if (request.while_waiting) request.while_waiting(std::move(helper_sender));
    // Drops this call's spare sender when no helper took it; held here, it would keep the channel
    // open and the wait could not end by the senders going away.
    helper_sender = OutcomeSender();
    end_if_released(server, thread_id, request.request_id);
    auto got = receiver.wait();
    outcome = got ? std::move(*got) : ApprovalOutcome(Deny{kClosedWithoutAnswer});
    // Erased before still_waiting looks at the map, which would otherwise count this finished
    // request. It also tells a cloud helper that polls the map to end.
    if (auto map = server.pending->lock()) (*map)->erase(request.request_id);
  }

  // Also reached when registration failed, so the stored item gets its final data then too.
  Json final_data = request.final_data(outcome, item->data);
  if (auto changed = db::update_item_data(*server.database, item->id, final_data)) {
    server.run_events->item_added(*changed);
  }
  // Other requests of the thread may still be open, so the flag is computed rather than set to
  // false.
  if (registered) server.run_events->waiting(thread_id, still_waiting(*server.pending, thread_id));
  return outcome;
}

}  // namespace pelko::approvals
