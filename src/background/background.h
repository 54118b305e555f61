#pragma once
// The background poll loop: after every poll interval it runs the due schedules and then the
// cloud's job poll. Passes never overlap; the sleep starts when the previous pass has ended.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "db/database.h"
#include "schedules/runner.h"

namespace pelko::background {

inline constexpr const char* kPollEnv = "PELKO_DESKTOP_POLL_MS";
inline constexpr std::uint64_t kDefaultPollMs = 15'000;
inline constexpr std::uint64_t kMinPollMs = 200;

// The poll interval from the variable's value (none when unset): an unsigned decimal with an
// optional leading '+'; anything else gives 15000; values up to 200 give 200.
std::uint64_t poll_interval_ms(std::optional<std::string_view> value);

// The poll interval from PELKO_DESKTOP_POLL_MS.
std::uint64_t read_poll_interval();

// What one pass works with.
struct LoopContext {
  db::DatabasePtr db;
  // The thread creation of `thread_start`.
  schedules::ThreadStarter start_thread;
  // Runs the cloud's local-agent job loop to its end; may be empty.
  std::function<void()> poll_cloud_jobs;
  schedules::Clock clock;  // empty: the wall clock
};

// One pass, on the calling thread: the due schedules (by the context's clock, else the wall
// clock), then the cloud's job poll. A fault thrown by a seam ends only that step of the pass.
void run_background_pass(const LoopContext& context);

// Owns the loop's thread: stopping (or destroying) it wakes the sleep and waits for a pass in
// progress to end.
class BackgroundLoop {
 public:
  BackgroundLoop(LoopContext context, std::uint64_t interval_ms);
  ~BackgroundLoop();
  BackgroundLoop(const BackgroundLoop&) = delete;
  BackgroundLoop& operator=(const BackgroundLoop&) = delete;

  void stop();

 private:
  void run(std::stop_token stop);

  LoopContext context_;
  std::uint64_t interval_ms_;
  std::jthread thread_;
};

// Starts the loop; the first pass comes one interval after the start. Keep the handle for as long
// as the loop should run.
[[nodiscard]] std::unique_ptr<BackgroundLoop> start_background_loop(LoopContext context,
                                                                    std::uint64_t interval_ms);

}  // namespace pelko::background
