// Run driver throughput: an agent program that writes 200,000 `claude` stream lines as fast as it
// can, driven into a real store and through the real run-event sink to a shell that only counts.
// Reports output lines per second, the rate of the driver's own reading of the same lines (the
// floor: the quick reader where it serves, the full parse where the driver does one) and the
// ratio of the two.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "app/event_sink.h"
#include "bench_support.h"
#include "fakes/null_shell.h"
#include "turn_corpus.h"

namespace {

using namespace pelko;

// A shell that only counts what it is given, after the sink has written it.
class CountingShell final : public pelko::testing::NullShell {
 public:
  host::ShellResult emit(std::string_view, std::string payload) override {
    bytes += payload.size();
    ++events;
    return {};
  }

  std::atomic<std::int64_t> events{0};
  std::atomic<std::int64_t> bytes{0};
};

void BM_DriveTurn(benchmark::State& state) {
  const std::filesystem::path dir = bench::temp_folder();
  const std::filesystem::path file = dir / "output.jsonl";
  const std::string out = bench::turn_output_lines();
  std::ofstream(file, std::ios::binary) << out;

  std::int64_t lines = 0;
  double driven_seconds = 0;
  double driver_cpu_seconds = 0;
  double parse_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = bench::turn_store(dir / "db");
    CountingShell shell;
    auto sink = app::make_run_event_sink({shell, shell, shell}, db);
    parse_seconds += bench::driver_parse_seconds(out);
    state.ResumeTiming();

    auto driven = bench::drive_turn(file, db, sink, &driver_cpu_seconds);
    if (!driven) {
      state.SkipWithError(driven.error().c_str());
      break;
    }
    driven_seconds += *driven;
    lines += bench::kTurnLines;

    state.PauseTiming();
    state.counters["events"] = static_cast<double>(shell.events.load());
    state.ResumeTiming();
  }
  bench::report_ingest(state, lines, driven_seconds, parse_seconds, driver_cpu_seconds);
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_DriveTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
