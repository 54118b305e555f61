// Agent output through the headless harness: the turn of bench_turn driven into a real store and
// through the real run-event sink to pelko-ipc's recording shell, whose lines go through its line
// writer into a pipe that a reader drains, as a test reading pelko-ipc would. Reports output
// lines per second, the driver's own reading of the same lines (the floor), the ratio of the two,
// and how many lines each write to the pipe carried.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/event_sink.h"
#include "bench_support.h"
#include "ipc/line_writer.h"
#include "ipc/recording_shell.h"
#include "turn_corpus.h"

namespace {

using namespace pelko;

// Reads a pipe to its end, counting line feeds.
class PipeReader {
 public:
  explicit PipeReader(int fd)
      : fd_(fd), thread_([this] {
          std::string buf(64 * 1024, '\0');
          for (;;) {
            ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            std::int64_t found = 0;
            for (ssize_t i = 0; i < n; ++i) found += buf[static_cast<std::size_t>(i)] == '\n';
            lines += found;
          }
        }) {}
  ~PipeReader() { join(); }
  // Waits for the end of the pipe.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::atomic<std::int64_t> lines{0};

 private:
  int fd_;
  std::thread thread_;
};

void BM_DriveTurnThroughIpc(benchmark::State& state) {
  const std::filesystem::path dir = bench::temp_folder();
  const std::filesystem::path file = dir / "output.jsonl";
  const std::string out = bench::turn_output_lines();
  std::ofstream(file, std::ios::binary) << out;

  std::int64_t lines = 0;
  double driven_seconds = 0;
  double driver_cpu_seconds = 0;
  double parse_seconds = 0;
  double lines_per_write = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = bench::turn_store(dir / "db");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    std::uint64_t writes = 0;
    {
      PipeReader reader(fds[0]);
      {
        ipc::LineWriter writer(fds[1]);
        ipc::RecordingShell shell([&writer](std::string line) { writer.write_line(line); },
                                  dir / "data");
        auto sink = app::make_run_event_sink({shell, shell, shell}, db);
        parse_seconds += bench::driver_parse_seconds(out);
        state.ResumeTiming();

        auto start = std::chrono::steady_clock::now();
        auto driven = bench::drive_turn(file, db, sink, &driver_cpu_seconds);
        writer.flush();
        driven_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (!driven) {
          state.SkipWithError(driven.error().c_str());
          ::close(fds[1]);
          break;
        }
        writes = writer.writes();
      }
      ::close(fds[1]);
      reader.join();
      state.counters["printed_lines"] = static_cast<double>(reader.lines.load());
    }
    ::close(fds[0]);
    lines += bench::kTurnLines;
    state.ResumeTiming();
    lines_per_write = writes ? state.counters["printed_lines"] / static_cast<double>(writes) : 0;
  }
  state.counters["output_lines_per_write"] = lines_per_write;
  bench::report_ingest(state, lines, driven_seconds, parse_seconds, driver_cpu_seconds);
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_DriveTurnThroughIpc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
