// Agent output into the real window: a stand-in `claude` writes a turn of kLines stream lines as
// fast as it can, the real program drives it and pushes its events to the real page of its main
// window, on its home screen. The figure is lines per second from the page's send to the moment
// its store holds the turn's last event (the thread's "done"), every delta counted on the way.
// One more round runs with the thread on screen, its timeline drawn for every push.
// The floor is the run driver alone on the same lines into a store and the real run-event sink
// whose shell only counts (as bench_turn runs it). Without a display the benchmark runs itself
// under Xvfb and a session bus of its own. The program and the floor take turns for kRounds
// rounds; each figure is the median.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/event_sink.h"
#include "bench/process_tree.h"
#include "db/database.h"
#include "db/store.h"
#include "fakes/null_shell.h"
#include "fakes/scripted_claude.h"
#include "main/desktop.h"
#include "main/startup.h"
#include "platform/json.h"
#include "platform/process.h"
#include "runs/run_driver.h"
#include "shell/gtk_shell.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kLines = 200'000;
constexpr int kRounds = 3;
constexpr const char* kThread = "ingest-thread";

// Counts, beside the page's own receiver, the events of the thread and the pushes that carry
// them; notes the page's clock once the push that brought the thread's end has been applied.
constexpr const char* kWatch = R"js(
const g = window.__PELKO__;
if (!g || typeof g.receive !== "function" || typeof g.batch !== "function") return false;
if (!g.__ingest) {
  const w = (g.__ingest = { deltas: 0, items: 0, pushes: 0, most: 0, busy: 0, ended: false, done: null, start: null });
  const receive = g.receive;
  const batch = g.batch;
  let inPush = 0;
  const settle = () => {
    if (w.ended && w.done === null) w.done = performance.now();
  };
  g.receive = (m) => {
    receive(m);
    const v = typeof m === "string" ? JSON.parse(m) : m;
    inPush += 1;
    const p = v && v.payload;
    if (!p || (p.thread_id !== "ingest-thread" && p.id !== "ingest-thread")) return;
    if (v.event === "thread-delta") w.deltas += 1;
    else if (v.event === "thread-item") w.items += 1;
    else if (v.event === "thread-updated" && p.status === "done" && w.start !== null) w.ended = true;
  };
  g.batch = (run) => {
    inPush = 0;
    const began = performance.now();
    batch(run);
    w.busy += performance.now() - began;
    w.pushes += 1;
    w.most = Math.max(w.most, inPush);
    settle();
  };
}
return true;
)js";

constexpr const char* kOpen = R"js(
const row = [...document.querySelectorAll(".thread-row")].find((r) => r.textContent.includes("Ingest"));
if (!row) return false;
row.click();
return !!document.querySelector(".thread-screen");
)js";

constexpr const char* kSend = R"js(
const g = window.__PELKO__;
g.__ingest.start = performance.now();
window.webkit.messageHandlers.pelko
  .postMessage(JSON.stringify({ cmd: "thread_send", key: g.key, args: { id: "ingest-thread", text: "Go" } }))
  .then((r) => { g.__ingest.reply = String(r); });
return true;
)js";

constexpr const char* kRead = "return JSON.stringify(window.__PELKO__.__ingest);";

bool seed(const fs::path& data_home, const fs::path& folder) {
  auto db = pelko::db::prepare_database(data_home / std::string(pelko::main::kIdentifier));
  if (!db) return false;
  auto project = pelko::db::add_project(**db, "ingest", folder.string());
  if (!project) return false;
  auto conn = (*db)->lock();
  if (!conn) return false;
  auto stmt = (*conn)->prepare(
      "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
      "updated_at) VALUES (?1, ?2, 'Ingest', 'claude', 'edit', ?3, 1, 2)");
  if (!stmt) return false;
  stmt->bind(1, std::string(kThread)).bind(2, project->id).bind(3, folder.string());
  return stmt->run().has_value();
}

std::optional<pelko::Json> page(pelko::shell::GtkShell& shell, const char* body) {
  auto answer = shell.run_script("main", body);
  if (answer.wait_for(30s) != std::future_status::ready) return std::nullopt;
  auto value = answer.get();
  if (!value) return std::nullopt;
  auto parsed = pelko::parse_json(*value);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The program in this process, its page on the home screen or on the thread: prints
// "window <lines/s> <pushes> <most messages in one push> <items> <share of the time the page
// spent applying pushes>".
int one_sample(bool thread_shown) {
  char pattern[] = "/tmp/pelko-bench-XXXXXX";
  fs::path home = mkdtemp(pattern);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("PELKO_DESKTOP_UPDATE_URL", "off", 1);
  const fs::path program = pelko::testing::write_scripted_claude(home / "agent", kLines);
  setenv("PELKO_DESKTOP_CLAUDE_BIN", program.c_str(), 1);
  fs::create_directories(home / "code");
  if (!seed(home / "data", home / "code")) {
    std::fprintf(stderr, "window_ingest: could not seed the thread\n");
    return 1;
  }

  std::promise<pelko::shell::GtkShell*> built;
  pelko::main::DesktopOptions options;
  options.on_built = [&](pelko::shell::GtkShell& shell) { built.set_value(&shell); };
  std::thread probe([&] {
    pelko::shell::GtkShell& shell = *built.get_future().get();
    auto until = [&](const char* body, std::chrono::seconds limit) {
      auto end = std::chrono::steady_clock::now() + limit;
      while (std::chrono::steady_clock::now() < end) {
        auto v = page(shell, body);
        if (v && v->is_boolean() && v->get<bool>()) return true;
        std::this_thread::sleep_for(100ms);
      }
      return false;
    };
    if (!until(kWatch, 60s) || (thread_shown && !until(kOpen, 60s))) {
      std::fprintf(stderr, "window_ingest: the thread did not open\n");
      shell.request_exit(1);
      return;
    }
    std::this_thread::sleep_for(500ms);
    page(shell, kSend);
    pelko::Json seen;
    auto end = std::chrono::steady_clock::now() + 900s;
    while (std::chrono::steady_clock::now() < end) {
      auto text = page(shell, kRead);
      if (text && text->is_string()) {
        seen = pelko::parse_json(text->get<std::string>()).value_or(pelko::Json());
        if (seen.is_object() && seen["done"].is_number()) break;
      }
      std::this_thread::sleep_for(200ms);
    }
    const int deltas = pelko::testing::scripted_turn_deltas(kLines);
    if (!seen.is_object() || !seen["done"].is_number() || seen["deltas"] != deltas) {
      std::fprintf(stderr,
                   "window_ingest: the page did not get the whole turn: %s (of %d deltas)\n",
                   seen.dump().c_str(), deltas);
      shell.request_exit(1);
      return;
    }
    const double seconds = (seen["done"].get<double>() - seen["start"].get<double>()) / 1000.0;
    std::printf("window %.1f %d %d %d %.3f\n", kLines / seconds, seen["pushes"].get<int>(),
                seen["most"].get<int>(), seen["items"].get<int>(),
                seen["busy"].get<double>() / 1000.0 / seconds);
    std::fflush(stdout);
    shell.request_exit(0);
  });
  int status = pelko::main::run_desktop_app(options);
  probe.join();
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}

// A shell that only counts what the sink gives it.
class CountingShell final : public pelko::testing::NullShell {
 public:
  pelko::host::ShellResult emit(std::string_view, std::string payload) override {
    bytes += payload.size();
    ++events;
    return {};
  }
  std::atomic<std::int64_t> events{0};
  std::atomic<std::int64_t> bytes{0};
};

// The run driver alone on the same lines: lines per second, 0 on failure.
double driver_alone() {
  const fs::path dir = [] {
    char pattern[] = "/tmp/pelko-bench-XXXXXX";
    return fs::path(mkdtemp(pattern));
  }();
  const fs::path program = pelko::testing::write_scripted_claude(dir / "agent", kLines);
  auto db = pelko::db::prepare_database(dir / "db");
  double rate = 0;
  if (db) {
    auto c = (*db)->lock();
    (void)(*c)->exec(
        "INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'P', '/p', 1);"
        "INSERT INTO threads (id, project_id, title, provider, access, cwd, status, created_at, "
        "updated_at) VALUES ('t', 'p', 'T', 'claude', 'edit', '/p', 'running', 1, 1);");
  }
  if (db) {
    CountingShell shell;
    auto sink = pelko::app::make_run_event_sink({shell, shell, shell}, *db);
    auto registry = std::make_shared<pelko::runs::RunRegistry>();
    pelko::process::Command agent;
    agent.argv = {program.string(), "--include-partial-messages"};
    auto start = std::chrono::steady_clock::now();
    auto child = pelko::process::spawn(agent);
    if (child) {
      pelko::runs::drive_agent_run(
          pelko::runs::DriverInput{std::move(*child), registry, *db, sink, "t", "claude",
                                   std::nullopt, std::make_shared<std::atomic<bool>>(false)});
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      auto t = pelko::db::load_thread(**db, "t");
      if (t && t->status == "done") rate = kLines / seconds;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--one-sample") == 0) {
    int status = one_sample(std::strcmp(argv[2], "thread") == 0);
    std::fflush(nullptr);
    std::_Exit(status);
  }
  std::string self = fs::canonical("/proc/self/exe");
  if (!std::getenv("DISPLAY") && !std::getenv("PELKO_BENCH_UNDER_XVFB")) {
    setenv("PELKO_BENCH_UNDER_XVFB", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24 -nolisten tcp",
           "dbus-run-session", "--", self.c_str(), static_cast<char*>(nullptr));
    std::perror("xvfb-run");
    return 1;
  }

  std::vector<double> window, floor;
  std::string last;
  for (int round = 0; round < kRounds; ++round) {
    std::istringstream out(pelko::bench::run_captured("'" + self + "' --one-sample home"));
    std::string line;
    double rate = 0;
    while (std::getline(out, line)) {
      std::istringstream fields(line);
      std::string name;
      fields >> name;
      if (name == "window") {
        fields >> rate;
        last = line;
      }
    }
    if (rate <= 0) {
      std::fprintf(stderr, "window_ingest: the program's sample %d failed\n", round + 1);
      return 1;
    }
    window.push_back(rate);
    double alone = driver_alone();
    if (alone <= 0) {
      std::fprintf(stderr, "window_ingest: the driver's sample %d failed\n", round + 1);
      return 1;
    }
    floor.push_back(alone);
    std::printf("window_ingest: round %d: window %.0f lines/s, driver alone %.0f lines/s\n",
                round + 1, rate, alone);
  }
  // Once more with the thread on screen: what the timeline's drawing of every push adds.
  double on_screen = 0;
  {
    std::istringstream out(pelko::bench::run_captured("'" + self + "' --one-sample thread"));
    std::string line;
    while (std::getline(out, line)) {
      std::istringstream fields(line);
      std::string name;
      fields >> name;
      if (name == "window") fields >> on_screen;
    }
  }
  const double shown = pelko::bench::median(window), alone = pelko::bench::median(floor);
  std::istringstream facts(last);
  std::string name;
  double rate = 0;
  int pushes = 0, most = 0, items = 0;
  double busy = 0;
  facts >> name >> rate >> pushes >> most >> items >> busy;
  std::printf(
      "window_ingest: lines_per_second %.0f driver_alone_lines_per_second %.0f ratio %.2f "
      "(medians of %d rounds of %d lines; last round: %d pushes, at most %d messages in one, %d "
      "items, the page applying pushes %.0f%% of the time; goal >= 100000 lines/s, ratio <= 3)\n",
      shown, alone, alone / shown, kRounds, kLines, pushes, most, items, busy * 100);
  if (on_screen > 0) {
    std::printf(
        "window_ingest: with the thread on screen lines_per_second %.0f ratio %.2f (one round)\n",
        on_screen, alone / on_screen);
  } else {
    std::printf("window_ingest: with the thread on screen the round failed\n");
  }
  return 0;
}
