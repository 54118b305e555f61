#pragma once
// The channel on which a waiting request receives its one outcome. It is unbounded and may have
// several sending ends; the waiting side reads the first value and ignores the rest. When every
// sending end is gone without a value, the wait ends empty.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/json.h"

namespace pelko::approvals {

// The tool may run with its input unchanged.
struct Allow {};
// The person answered; an object of answer texts.
struct Answers {
  Json value;
};
// Refused or not answered; the message is for the agent.
struct Deny {
  std::string message;
};

using ApprovalOutcome = std::variant<Allow, Answers, Deny>;

namespace detail {
struct ChannelState {
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::deque<ApprovalOutcome> values;
  int senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

class OutcomeSender {
 public:
  OutcomeSender() = default;
  explicit OutcomeSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  OutcomeSender(OutcomeSender&& other) noexcept : state_(std::move(other.state_)) {}
  OutcomeSender& operator=(OutcomeSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OutcomeSender(const OutcomeSender&) = delete;
  OutcomeSender& operator=(const OutcomeSender&) = delete;
  ~OutcomeSender() { release(); }

  // A further sending end of the same channel.
  OutcomeSender clone() const { return OutcomeSender(state_); }

  // False when nobody waits on the channel any more.
  bool send(ApprovalOutcome outcome) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->values.push_back(std::move(outcome));
    }
    state_->changed.notify_all();
    return true;
  }

 private:
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->changed.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState> state_;
};

class OutcomeReceiver {
 public:
  explicit OutcomeReceiver(std::shared_ptr<detail::ChannelState> state)
      : state_(std::move(state)) {}
  OutcomeReceiver(OutcomeReceiver&&) noexcept = default;
  OutcomeReceiver(const OutcomeReceiver&) = delete;
  OutcomeReceiver& operator=(const OutcomeReceiver&) = delete;
  OutcomeReceiver& operator=(OutcomeReceiver&&) = delete;
  ~OutcomeReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
  }

  // Blocks until the first value arrives; none when every sending end went without one.
  std::optional<ApprovalOutcome> wait() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->values.empty() || state_->senders == 0; });
    if (state_->values.empty()) return std::nullopt;
    return state_->values.front();
  }

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

inline std::pair<OutcomeSender, OutcomeReceiver> outcome_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {OutcomeSender(state), OutcomeReceiver(state)};
}

}  // namespace pelko::approvals
