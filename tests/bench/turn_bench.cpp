// Run driver throughput: an agent program that writes 200,000 `claude` stream lines (text deltas,
// with a tool call and its result every 20 lines) as fast as it can, driven into a real store and
// through the real run-event sink. Reports output lines per second, the rate of parsing the same
// lines alone (each into a JSON value, the floor) and the ratio of the two.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/event_sink.h"
#include "bench_support.h"
#include "db/store.h"
#include "fakes/null_shell.h"
#include "platform/json.h"
#include "platform/process.h"
#include "runs/run_driver.h"

namespace {

using namespace pelko;

constexpr int kLines = 200'000;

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

std::string output_lines() {
  std::string out;
  out.reserve(static_cast<std::size_t>(kLines) * 160);
  out += R"({"type":"system","subtype":"init","session_id":"bench-session"})"
         "\n";
  for (int i = 1; i < kLines - 1; ++i) {
    if (i % 20 == 0) {
      out += fmt::format(
          R"({{"type":"assistant","message":{{"content":[{{"type":"tool_use","id":"tu{}","name":"Bash","input":{{"command":"ls -la src/{}","description":"List"}}}}]}},"parent_tool_use_id":null}})"
          "\n",
          i, i);
    } else if (i % 20 == 1 && i > 1) {
      out += fmt::format(
          R"({{"type":"user","message":{{"content":[{{"type":"tool_result","tool_use_id":"tu{}","content":"total 8\ndrwxr-xr-x 2 me me 4096 a\n-rw-r--r-- 1 me me 12 b","is_error":false}}]}}}})"
          "\n",
          i - 1);
    } else {
      out += fmt::format(
          R"({{"type":"stream_event","event":{{"type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":"word {} of a long answer "}}}},"parent_tool_use_id":null}})"
          "\n",
          i);
    }
  }
  out +=
      R"({"type":"result","subtype":"success","is_error":false,"total_cost_usd":1.5,"duration_ms":9,"usage":{"input_tokens":100,"output_tokens":200}})"
      "\n";
  return out;
}

// Seconds to parse every line of `out` into a JSON value, as the driver's reader would.
double parse_alone_seconds(std::string_view out) {
  auto start = std::chrono::steady_clock::now();
  std::size_t parsed = 0;
  while (!out.empty()) {
    auto nl = out.find('\n');
    auto value = parse_json(out.substr(0, nl));
    if (value) ++parsed;
    benchmark::DoNotOptimize(value);
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
  }
  benchmark::DoNotOptimize(parsed);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DriveTurn(benchmark::State& state) {
  const std::filesystem::path dir = bench::temp_folder();
  const std::filesystem::path file = dir / "output.jsonl";
  const std::string out = output_lines();
  std::ofstream(file, std::ios::binary) << out;

  std::int64_t lines = 0;
  double driven_seconds = 0;
  double parse_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir / "db");
    auto db = *db::prepare_database(dir / "db");
    {
      auto c = db->lock();
      (void)(*c)->exec(
          "INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'P', '/p', 1);"
          "INSERT INTO threads (id, project_id, title, provider, access, cwd, status, created_at, "
          "updated_at) VALUES ('t', 'p', 'T', 'claude', 'edit', '/p', 'running', 1, 1);");
    }
    CountingShell shell;
    auto sink = app::make_run_event_sink({shell, shell, shell}, db);
    auto registry = std::make_shared<runs::RunRegistry>();
    process::Command agent;
    agent.argv = {"cat", file.string()};
    parse_seconds += parse_alone_seconds(out);
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    auto child = process::spawn(agent);
    if (!child) {
      state.SkipWithError(child.error().c_str());
      break;
    }
    runs::drive_agent_run(runs::DriverInput{std::move(*child), registry, db, sink, "t", "claude",
                                            std::nullopt,
                                            std::make_shared<std::atomic<bool>>(false)});
    driven_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    lines += kLines;

    state.PauseTiming();
    auto t = db::load_thread(*db, "t");
    if (!t || t->status != "done") state.SkipWithError("the turn did not end \"done\"");
    state.counters["events"] = static_cast<double>(shell.events.load());
    state.ResumeTiming();
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  if (driven_seconds > 0 && parse_seconds > 0) {
    const double driven = static_cast<double>(lines) / driven_seconds;
    const double floor = static_cast<double>(lines) / parse_seconds;
    state.counters["parse_alone_lines_per_second"] = floor;
    // How many times slower the whole path is than parsing alone.
    state.counters["ratio_to_parse_alone"] = floor / driven;
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_DriveTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
