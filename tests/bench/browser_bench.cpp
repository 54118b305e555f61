// The agent browser: time from starting a thread's browser to the first page read of a loopback
// page, the same for a page opened in a browser that runs already, and the proportional set
// size of one idle thread browser (every Chromium process under this one). The person's live
// view: time from browser_open to the first screencast frame in the view (against a cold headless
// Chromium that starts, takes a screenshot of the same page and ends), and its frames per second
// while the page animates (against the page's own requestAnimationFrame rate).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "bench/process_tree.h"
#include "bench_support.h"
#include "browser/browser_tools.h"
#include "browser/chromium_engine.h"
#include "browser/devtools.h"
#include "browser/fake_child_views.h"
#include "browser/live_view.h"
#include "platform/process.h"
#include "support/wait.h"

namespace pelko::bench {
namespace {

struct Site {
  Site() {
    server.Get("/", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<title>Bench</title><p>A page to open.</p>", "text/html");
    });
    server.Get("/animated", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(kAnimated, "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~Site() {
    server.stop();
    thread.join();
  }
  std::string url(std::string_view page = "") const {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + std::string(page);
  }
  static constexpr const char* kAnimated =
      "<title>Animated</title><style>#s{width:200px;height:200px;background:#c33;"
      "animation:s 1s linear infinite}@keyframes s{to{transform:rotate(360deg)}}</style>"
      "<div id=s></div><script>window.drawn=0;(function t(){window.drawn++;"
      "requestAnimationFrame(t)})();</script>";
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

std::filesystem::path temp_root() {
  return bench::temp_folder();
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
    // The idle browser's memory, once its first page has settled: a set idle time, measured.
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

using Clock = std::chrono::steady_clock;
constexpr const char* kView = "6f1d2c3b-4a59-4e8f-9b0a-1c2d3e4f5a6b";

using bench::millis_since;

std::size_t frames_in(browser::testing::FakeChildViews& views) {
  auto child = views.child("browser-t");
  return child ? child->frames.size() : 0;
}

// One DevTools round trip on the thread's browser; its result, or null.
nlohmann::json devtools(browser::BrowserRegistry& registry, std::string_view method,
                        const nlohmann::json& params) {
  auto session = browser::open_thread_browser(registry, "t", false);
  if (!session || !*session) return nullptr;
  auto held = (*session)->hold();
  auto answer = browser::send_devtools_command(**session, method, params);
  return answer ? *answer : nlohmann::json();
}

double page_number(browser::BrowserRegistry& registry, const char* expression) {
  auto answer =
      devtools(registry, "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
  if (!answer.is_object()) return 0;
  auto value = json_member_or(json_member_or(answer, "result", nlohmann::json::object()), "value",
                              nlohmann::json());
  return value.is_number() ? value.get<double>() : 0;
}

// A cold headless Chromium with a fresh profile that opens `url`, writes a screenshot and ends:
// the least a first picture of a page costs. Milliseconds, or 0 when it failed.
double cold_screenshot_ms(const std::filesystem::path& program, const std::string& url) {
  auto root = temp_root();
  process::Command command;
  command.argv = {program.string(),
                  "--headless",
                  "--user-data-dir=" + (root / "profile").string(),
                  "--no-first-run",
                  "--no-default-browser-check",
                  "--disable-background-networking",
                  "--disable-component-update",
                  "--disable-extensions",
                  "--mute-audio",
                  "--window-size=800,600",
                  "--screenshot=" + (root / "shot.png").string()};
  if (::geteuid() == 0) command.argv.push_back("--no-sandbox");
  command.argv.push_back(url);
  auto start = Clock::now();
  auto ran = process::run(command);
  double took = millis_since(start);
  bool shot = std::filesystem::exists(root / "shot.png");
  std::filesystem::remove_all(root);
  return ran && shot ? took : 0;
}

// From browser_open (the browser starting) to the first frame shown in the mounted view; the
// floor is a cold headless screenshot of the same page (start, load, picture, end).
void BM_LiveViewFirstFrame(benchmark::State& state) {
  Site site;
  auto program = browser::find_chromium();
  if (!program) {
    state.SkipWithError("no chromium");
    return;
  }
  double open_to_frame = 0, mount_to_frame = 0, screenshot = 0;
  int rounds = 0;
  for (auto _ : state) {
    auto root = temp_root();
    {
      browser::testing::FakeChildViews views;
      browser::BrowserRegistry registry(root, browser::chromium_launcher(program));
      registry.set_child_views(&views);
      auto start = Clock::now();
      auto opened =
          browser::browser_tool_call(registry, "t", "browser_open", {{"url", site.url()}});
      if (!opened) state.SkipWithError(opened.error().c_str());
      auto mounted_at = Clock::now();
      (void)browser::mount_browser(registry, "t", "main", kView, {0, 0, 800, 600}, true);
      pelko::testing::wait_until(
          start + std::chrono::seconds(20), [&] { return frames_in(views) > 0; },
          std::chrono::milliseconds(1));
      open_to_frame += millis_since(start);
      mount_to_frame += millis_since(mounted_at);
      state.PauseTiming();
      (void)browser::unmount_browser(registry, "t", kView);
    }
    screenshot += cold_screenshot_ms(*program, site.url());
    ++rounds;
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  if (rounds == 0) return;
  state.counters["open_to_first_frame_ms"] = open_to_frame / rounds;
  state.counters["mount_to_first_frame_ms"] = mount_to_frame / rounds;
  state.counters["cold_screenshot_ms"] = screenshot / rounds;
  state.counters["open_to_frame_vs_cold_screenshot"] =
      screenshot > 0 ? open_to_frame / screenshot : 0;
}
BENCHMARK(BM_LiveViewFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Frames per second that reach the view while the page animates, against the page's own
// requestAnimationFrame rate over the same seconds.
void BM_LiveViewFramesPerSecond(benchmark::State& state) {
  Site site;
  auto program = browser::find_chromium();
  if (!program) {
    state.SkipWithError("no chromium");
    return;
  }
  auto root = temp_root();
  {
    browser::testing::FakeChildViews views;
    browser::BrowserRegistry registry(root, browser::chromium_launcher(program));
    registry.set_child_views(&views);
    auto opened =
        browser::browser_tool_call(registry, "t", "browser_open", {{"url", site.url("animated")}});
    if (!opened) state.SkipWithError(opened.error().c_str());
    (void)browser::mount_browser(registry, "t", "main", kView, {0, 0, 800, 600}, true);
    auto start = Clock::now();
    pelko::testing::wait_until(
        start + std::chrono::seconds(20), [&] { return frames_in(views) > 0; },
        std::chrono::milliseconds(5));
    for (auto _ : state) {
      std::size_t frames_before = frames_in(views);
      double drawn_before = page_number(registry, "window.drawn");
      auto window_start = Clock::now();
      std::this_thread::sleep_for(
          std::chrono::seconds(3));  // the window the rates are counted over
      double seconds = millis_since(window_start) / 1000;
      double drawn = page_number(registry, "window.drawn") - drawn_before;
      double shown = static_cast<double>(frames_in(views) - frames_before);
      state.counters["view_fps"] = shown / seconds;
      state.counters["page_raf_fps"] = drawn / seconds;
      state.counters["view_vs_page_fps"] = drawn > 0 ? shown / drawn : 0;
    }
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_LiveViewFramesPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace pelko::bench

BENCHMARK_MAIN();
