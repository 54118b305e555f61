#pragma once
// A request that waits for the person: its item is stored, it is registered among the waiting
// requests, the thread is told that it waits, and the outcome is recorded in the item.
#include <functional>
#include <string>
#include <string_view>

#include "approvals/approval_server.h"
#include "approvals/outcome_channel.h"
#include "platform/json.h"

namespace pelko::approvals {

struct WaitingRequest {
  std::string request_id;
  // The item's data while it waits.
  Json data;
  // The refusal when the item cannot be stored.
  std::string could_not_show;
  // Called once the request waits, with a further sending end of its channel; may be empty.
  std::function<void(OutcomeSender)> while_waiting;
  // The item's data once the outcome is known, from the data it was stored with.
  std::function<Json(const ApprovalOutcome&, Json stored)> final_data;
};

// Stores the item, registers the request, emits the item and "waiting", waits for the answer or
// the release, then records the outcome and emits the item and whether the thread still waits.
// A request of a thread whose turn is no longer running, or of a stopping endpoint, ends at once
// as a release would end it. Never fails: a failure becomes the outcome.
ApprovalOutcome wait_for_person(ApprovalServer& server, std::string_view thread_id,
                                WaitingRequest request);

}  // namespace pelko::approvals
