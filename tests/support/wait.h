#pragma once
// Waiting in tests: poll a condition until it holds or a deadline passes, so a busy machine
// only makes a test slower, never wrong.
#include <chrono>
#include <thread>
#include <utility>

namespace pelko::testing {

using WaitClock = std::chrono::steady_clock;

// Whether `done` came to hold before `deadline`; it is asked once more at the deadline, so a
// condition that holds late still counts.
template <class Done>
bool wait_until(WaitClock::time_point deadline, Done&& done,
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  for (;;) {
    if (done()) return true;
    if (WaitClock::now() >= deadline) return static_cast<bool>(done());
    std::this_thread::sleep_for(step);
  }
}

// The same with a time limit from now.
template <class Done>
bool wait_for(WaitClock::duration limit, Done&& done,
              std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  return wait_until(WaitClock::now() + limit, std::forward<Done>(done), step);
}

// Whether `still` holds for the whole of `span`, looked at every `step`: for checks that
// something does not happen, where the waiting time is itself the thing under test. Answers
// false as soon as it stops holding.
template <class Still>
bool holds_for(WaitClock::duration span, Still&& still,
               std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto end = WaitClock::now() + span;
  for (;;) {
    if (!still()) return false;
    if (WaitClock::now() >= end) return true;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace pelko::testing
