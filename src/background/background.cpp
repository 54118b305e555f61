/*
 * Runs a repeated pass of work on a thread of its own. BackgroundLoop::run sleeps for the
 * interval, calls run_background_pass and repeats until a stop is requested; the stop token both
 * wakes the sleep and ends the loop. The interval can come from an environment variable through
 * poll_interval_ms, which parses it and applies a minimum.
 */
#include "background/background.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/clock.h"

namespace pelko::background {

namespace {

using Millis = std::chrono::milliseconds;

// Waits up to `ms` or until a stop is requested; false when stopped. Waits in bounded slices so
// that a huge interval cannot overflow the clock's arithmetic.
bool sleep_for(std::stop_token stop, std::uint64_t ms) {
  constexpr std::uint64_t kSlice = 3'600'000;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  std::uint64_t left = ms;
  while (left > 0) {
    // With 9,000,000 ms the slices are one hour, one hour and half an hour.
    auto slice = Millis(std::min(left, kSlice));
    auto start = std::chrono::steady_clock::now();
    cv.wait_for(lock, stop, slice, [] { return false; });
    if (stop.stop_requested()) return false;
    auto elapsed = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
    // The unsigned `left` is lowered by at most its own value, so a slice that overruns brings it
    // to 0 instead of wrapping round.
    left -= std::min<std::uint64_t>(
        left, static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)));
  }
  return !stop.stop_requested();
}

}  // namespace

std::uint64_t poll_interval_ms(std::optional<std::string_view> value) {
  if (!value) return kDefaultPollMs;
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultPollMs;
  }
  std::uint64_t ms = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  // A number beyond 64 bits fails here and gives the default: `20000000000000000000` gives 15000,
  // while `50` is raised to 200 below.
  if (ec != std::errc() || end != digits.data() + digits.size()) return kDefaultPollMs;
  return std::max(ms, kMinPollMs);
}

std::uint64_t read_poll_interval() {
  const char* value = std::getenv(kPollEnv);
  if (!value) return poll_interval_ms(std::nullopt);
  return poll_interval_ms(std::string_view(value));
}

BackgroundLoop::BackgroundLoop(LoopContext context, std::uint64_t interval_ms)
    : context_(std::move(context)), interval_ms_(interval_ms) {
  // Set before the thread starts, since the thread reads context_ without a lock.
  if (!context_.clock) context_.clock = now_millis;
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

BackgroundLoop::~BackgroundLoop() {
  stop();
}

void BackgroundLoop::stop() {
  // A second call finds the thread already joined and returns. A pass must not call this, as its
  // thread would then be joining itself.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void BackgroundLoop::run(std::stop_token stop) {
  while (sleep_for(stop, interval_ms_)) run_background_pass(context_);
}

// Nothing a pass meets ends the loop; a fault thrown by a seam ends only that step of the pass.
void run_background_pass(const LoopContext& context) {
  if (context.db) {
    try {
      // The clock is checked again because a pass can be run directly, without the constructor
      // that fills it in.
      const schedules::Clock& clock = context.clock;
      schedules::run_due_schedules(*context.db, context.start_thread,
                                   clock ? clock : schedules::Clock(now_millis));
    } catch (...) {
    }
  }
  if (context.poll_cloud_jobs) {
    try {
      context.poll_cloud_jobs();
    } catch (...) {
    }
  }
}

std::unique_ptr<BackgroundLoop> start_background_loop(LoopContext context,
                                                      std::uint64_t interval_ms) {
  return std::make_unique<BackgroundLoop>(std::move(context), interval_ms);
}

}  // namespace pelko::background
