#pragma once
// What the ingest benchmarks share: 200,000 `claude` stream lines (text deltas, with a tool call
// and its result every 20 lines), a store with the thread they go to, the floor (the reading of
// each line that the driver itself does) and one driven turn.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/claude_quick_line.h"
#include "db/database.h"
#include "db/store.h"
#include "db/thread_events.h"
#include "fakes/scripted_claude.h"
#include "platform/json.h"
#include "platform/process.h"
#include "runs/run_driver.h"

namespace pelko::bench {

inline constexpr int kTurnLines = 200'000;

inline std::string turn_output_lines() {
  return testing::scripted_turn_lines(kTurnLines, false);
}

// Seconds to read every line of `out` into events as the driver does: the UTF-8 check, the quick
// reader for plain stream lines (their text into one buffer) and for a tool's start and end, and
// for the others the full parse
// and the provider's events, taken from the parsed line. Nothing is stored or sent: the least any
// driver of these lines can cost.
inline double driver_parse_seconds(std::string_view out) {
  auto start = std::chrono::steady_clock::now();
  std::size_t events = 0;
  std::string texts;
  agent::AgentEvent tool;
  while (!out.empty()) {
    auto nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    if (!runs::is_valid_output_line(line)) continue;
    switch (agent::read_claude_line(line, texts, tool)) {
      case agent::QuickLine::delta:
      case agent::QuickLine::tool:
        ++events;
        benchmark::DoNotOptimize(tool);
        continue;
      case agent::QuickLine::nothing:
        continue;
      case agent::QuickLine::unread:
        break;
    }
    auto value = parse_json(line);
    if (!value) continue;
    auto parsed = runs::take_agent_line("claude", std::move(*value));
    events += parsed.size();
    benchmark::DoNotOptimize(parsed);
  }
  benchmark::DoNotOptimize(events);
  benchmark::DoNotOptimize(texts);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fresh store in `folder` holding project "p" and its running `claude` thread "t".
inline db::DatabasePtr turn_store(const std::filesystem::path& folder) {
  std::filesystem::remove_all(folder);
  auto db = *db::prepare_database(folder);
  auto c = db->lock();
  (void)(*c)->exec(
      "INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'P', '/p', 1);"
      "INSERT INTO threads (id, project_id, title, provider, access, cwd, status, created_at, "
      "updated_at) VALUES ('t', 'p', 'T', 'claude', 'edit', '/p', 'running', 1, 1);");
  return db;
}

// The CPU time of the calling thread so far, in seconds.
inline double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Drives one turn of `cat output_file` into thread "t"; its seconds, or an error text. The
// driver's own CPU time (it runs on the calling thread) is added to `cpu_seconds` when given.
inline std::expected<double, std::string> drive_turn(const std::filesystem::path& output_file,
                                                     const db::DatabasePtr& db,
                                                     const db::RunEventSinkPtr& sink,
                                                     double* cpu_seconds = nullptr) {
  process::Command agent;
  agent.argv = {"cat", output_file.string()};
  auto registry = std::make_shared<runs::RunRegistry>();
  const double cpu_start = thread_cpu_seconds();
  auto start = std::chrono::steady_clock::now();
  auto child = process::spawn(agent);
  if (!child) return std::unexpected(child.error());
  runs::drive_agent_run(runs::DriverInput{std::move(*child), registry, db, sink, "t", "claude",
                                          std::nullopt,
                                          std::make_shared<std::atomic<bool>>(false)});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (cpu_seconds) *cpu_seconds += thread_cpu_seconds() - cpu_start;
  auto t = db::load_thread(*db, "t");
  if (!t || t->status != "done") return std::unexpected("the turn did not end \"done\"");
  return seconds;
}

// Lines per second driven, the floor's and the ratio, as counters of `state`; with the driver's
// CPU time, its microseconds per line as well (a figure the machine's load sways less).
inline void report_ingest(benchmark::State& state, std::int64_t lines, double driven_seconds,
                          double floor_seconds, double driver_cpu_seconds = 0) {
  if (driver_cpu_seconds > 0 && lines > 0) {
    state.counters["driver_cpu_us_per_line"] =
        driver_cpu_seconds * 1e6 / static_cast<double>(lines);
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  if (driven_seconds <= 0 || floor_seconds <= 0) return;
  const double driven = static_cast<double>(lines) / driven_seconds;
  const double floor = static_cast<double>(lines) / floor_seconds;
  state.counters["driven_lines_per_second"] = driven;
  state.counters["driver_parse_lines_per_second"] = floor;
  // How many times slower the whole path is than the driver's own reading of the lines.
  state.counters["ratio_to_driver_parse"] = floor / driven;
}

}  // namespace pelko::bench
