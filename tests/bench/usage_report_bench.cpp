// The usage report of this machine over 100,000 stored turn results in 2,000 threads spread over
// a year, as artifact_report computes it: the result query with each row read into the report as
// it comes, for eight and for fifty-two weeks. Beside each time:
//   best_ms   the report's best time;
//   floor_ms  the best bare run of the same SQL statement, every column stepped over and nothing
//             converted (one run before each of the report's): the least any report over this
//             store can cost;
//   x_floor   the report's best time over that floor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "bench_support.h"
#include "db/database.h"
#include "sources/report_entries.h"
#include "sources/usage_report.h"

namespace {

using namespace pelko;

constexpr int kThreads = 2'000;
constexpr int kTurns = 100'000;
// Wednesday 2026-12-16 15:00 UTC.
constexpr std::int64_t kNow = 1797433200000;

// Turns of both agents over the last 100,000 x 315 ms, and messages no report reads.
std::string corpus_sql() {
  return fmt::format(
      "INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'P', '/p', 1);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
      "INSERT INTO threads (id, project_id, title, provider, access, cwd, origin, created_at, "
      "updated_at) SELECT 'th' || i, 'p', 'Thread ' || i, CASE i % 3 WHEN 0 THEN 'codex' ELSE "
      "'claude' END, 'edit', '/p', CASE WHEN i % 4 = 0 THEN '{{\"tag\":\"t' || (i % 40) || "
      "'\",\"initiative\":\"Initiative ' || (i % 40) || '\"}}' ELSE NULL END, i, i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
      "INSERT INTO items (thread_id, kind, data, created_at) SELECT 'th' || (1 + i % {0}), "
      "'result', '{{\"cost_usd\":' || ((i % 997) / 1000.0) || ',\"duration_ms\":' || "
      "(1000 + i % 90000) || ',\"num_turns\":3}}', {2} - (i * 315) FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
      "INSERT INTO items (thread_id, kind, data, created_at) SELECT 'th' || (1 + i % {0}), "
      "'assistant', '{{\"text\":\"a message that no report reads\"}}', i FROM n;",
      kThreads, kTurns, kNow);
}

bench::BenchStore& store() {
  static bench::BenchStore s(corpus_sql());
  return s;
}

using bench::millis_since;

// The best of `runs` bare runs of the result statement.
double floor_millis(db::Database& db, int runs) {
  double best = 0;
  for (int i = 0; i < runs; ++i) {
    auto c = db.lock();
    const auto start = std::chrono::steady_clock::now();
    auto s = (*c)->prepare(
        "SELECT i.created_at, t.provider, i.data, t.id, t.project_id, t.title, t.status, "
        "t.origin FROM items i JOIN threads t ON t.id = i.thread_id WHERE i.kind = 'result'");
    if (!s) std::abort();
    std::size_t rows = 0;
    while (*s->step()) ++rows;
    const double ms = millis_since(start);
    if (rows != kTurns) std::abort();
    if (i == 0 || ms < best) best = ms;
  }
  return best;
}

void report(benchmark::State& state, std::uint64_t weeks) {
  bench::BenchStore& s = store();
  double best_ms = 0;
  double floor_ms = 0;
  for (auto _ : state) {
    // The floor runs in turn with the report, so that both meet the same load on the machine.
    state.PauseTiming();
    const double bare_ms = floor_millis(*s.db, 1);
    if (floor_ms == 0 || bare_ms < floor_ms) floor_ms = bare_ms;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto made = sources::local_usage_report(*s.db, kNow, {.weeks = weeks, .tz_offset_min = 60});
    if (!made || made->turns_now + made->turns_before == 0) state.SkipWithError("no report");
    auto json = dump(sources::usage_report_json(*made));
    const double ms = millis_since(start);
    if (best_ms == 0 || ms < best_ms) best_ms = ms;
    benchmark::DoNotOptimize(json);
  }
  state.counters["best_ms"] = best_ms;
  state.counters["floor_ms"] = floor_ms;
  state.counters["x_floor"] = floor_ms > 0 ? best_ms / floor_ms : 0;
}

void BM_UsageReportEightWeeks(benchmark::State& state) {
  report(state, 8);
}
void BM_UsageReportYear(benchmark::State& state) {
  report(state, 52);
}
BENCHMARK(BM_UsageReportEightWeeks)->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_UsageReportYear)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace

BENCHMARK_MAIN();
