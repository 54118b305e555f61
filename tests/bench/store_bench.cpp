// Store throughput: item inserts into one thread, reading them back, and listing many threads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "bench_support.h"
#include "db/store.h"

namespace {

using namespace pelko;

// One thread of one project.
struct Fixture : bench::BenchStore {
  // The foreign names must match: the benchmarks below add items to thread 't' and threads to
  // project 'p', so both rows go in here first.
  Fixture()
      : BenchStore(
            "INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'P', '/p', 1);"
            "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
            "updated_at) VALUES ('t', 'p', 'T', 'claude', 'edit', '/p', 1, 1);") {}
};

constexpr int kItems = 100'000;
constexpr int kThreads = 10'000;

void BM_InsertItems(benchmark::State& state) {
  for (auto _ : state) {
    // Building the store and the item's JSON stays off the clock; each iteration starts from a
    // fresh store, so its inserts never land on rows left by an earlier one.
    state.PauseTiming();
    Fixture f;
    Json data = {{"text", "a line of assistant output of typical length for a turn"},
                 {"status", "done"}};
    state.ResumeTiming();
    for (int i = 0; i < kItems; ++i)
      benchmark::DoNotOptimize(db::insert_item(*f.db, "t", "assistant", data));
  }
  // The rate divides by CPU time, since UseRealTime is not set. Two iterations would count 200,000
  // rows.
  state.counters["rows/s"] =
      benchmark::Counter(double(kItems) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ListItems(benchmark::State& state) {
  Fixture f;
  {
    // The inner block drops the lock before the timed reads. The recursive query counts i from 1
    // to kItems, giving exactly that many rows in one statement; doubled braces come out of fmt as
    // single ones.
    auto c = f.db->lock();
    (void)(*c)->exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
        "INSERT INTO items (thread_id, kind, data, created_at) SELECT 't', 'assistant', "
        "'{{\"text\":\"a line of assistant output\",\"status\":\"done\"}}', i FROM n",
        kItems));
  }
  for (auto _ : state) {
    auto items = db::list_thread_items(*f.db, "t");
    // The seeding result is discarded, so a failed or partial fill shows up here as a wrong count.
    if (!items || items->size() != kItems) state.SkipWithError("wrong item count");
    benchmark::DoNotOptimize(items);
  }
  state.counters["rows/s"] =
      benchmark::Counter(double(kItems) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ListThreads(benchmark::State& state) {
  Fixture f;
  {
    auto c = f.db->lock();
    (void)(*c)->exec(
        fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                    "INSERT INTO threads (id, project_id, title, provider, access, cwd, "
                    "created_at, updated_at, origin) "
                    "SELECT 'th' || i, 'p', 'Thread ' || i, 'claude', 'edit', '/p', i, i, "
                    "'{{\"kind\":\"job\"}}' FROM n",
                    kThreads));
  }
  for (auto _ : state) {
    auto threads = db::list_threads(*f.db);
    // The extra one is the fixture's own thread 't': 10,000 seeded rows make 10,001 listed.
    if (!threads || threads->size() != kThreads + 1) state.SkipWithError("wrong thread count");
    benchmark::DoNotOptimize(threads);
  }
  state.counters["rows/s"] =
      benchmark::Counter(double(kThreads) * state.iterations(), benchmark::Counter::kIsRate);
}

// A single iteration already holds 100,000 inserts.
BENCHMARK(BM_InsertItems)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ListItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListThreads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
