// The agent browser: time from starting a thread's browser to the first page read of a loopback
// page, the same for a page opened in a browser that runs already, and the proportional set
// size of one idle thread browser (every Chromium process under this one).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "bench/process_tree.h"
#include "browser/browser_tools.h"
#include "browser/chromium_engine.h"

namespace pelko::bench {
namespace {

struct Site {
  Site() {
    server.Get("/", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<title>Bench</title><p>A page to open.</p>", "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~Site() {
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

std::filesystem::path temp_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelko-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

void BM_BrowserFirstOpen(benchmark::State& state) {
  Site site;
  auto program = browser::find_chromium();
  if (!program) {
    state.SkipWithError("no chromium");
    return;
  }
  for (auto _ : state) {
    auto root = temp_root();
    {
      browser::BrowserRegistry registry(root, browser::chromium_launcher(program));
      auto opened =
          browser::browser_tool_call(registry, "t", "browser_open", {{"url", site.url()}});
      if (!opened) state.SkipWithError(opened.error().c_str());
      state.PauseTiming();
    }
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BrowserFirstOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BrowserOpenInRunningBrowser(benchmark::State& state) {
  Site site;
  auto program = browser::find_chromium();
  if (!program) {
    state.SkipWithError("no chromium");
    return;
  }
  auto root = temp_root();
  {
    browser::BrowserRegistry registry(root, browser::chromium_launcher(program));
    (void)browser::browser_tool_call(registry, "t", "browser_open", {{"url", site.url()}});
    for (auto _ : state) {
      auto opened =
          browser::browser_tool_call(registry, "t", "browser_open", {{"url", site.url()}});
      if (!opened) state.SkipWithError(opened.error().c_str());
    }
    // The idle browser's memory, once its first page has settled.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.counters["idle_browser_pss_kib"] =
        static_cast<double>(median_tree_pss(3, std::chrono::milliseconds(200)).others_kib);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_BrowserOpenInRunningBrowser)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
}  // namespace pelko::bench

BENCHMARK_MAIN();
