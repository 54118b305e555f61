// Typing in the message box: the time from a key press at the X server to the page's answer that
// the echo has been drawn, against a bare WebKitGTK window holding a plain text area that draws
// the same way (bare_webkit_window --typing); then the time from Ctrl+= or Ctrl+- to the drawn
// relayout of a thread of kItems items. Without a display the benchmark runs itself under Xvfb and
// a session bus of its own. The program and the bare window take turns for kRounds rounds, and
// each figure is the median over all rounds.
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

#include "bench/process_tree.h"
#include "bench/x11_keys.h"
#include "db/database.h"
#include "db/store.h"
#include "main/desktop.h"
#include "main/startup.h"
#include "platform/json.h"
#include "shell/gtk_shell.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

constexpr int kKeys = 40;
constexpr int kRounds = 3;
constexpr int kItems = 500;
constexpr int kSteps = 12;
constexpr const char* kThreadTitle = "Five hundred items";

// A thread of kItems items, turns of a question and a few paragraphs of answer, in the database
// the program is about to open.
bool seed_thread(const fs::path& data_home) {
  auto db = pelko::db::prepare_database(data_home / std::string(pelko::main::kIdentifier));
  if (!db) return false;
  auto project = pelko::db::add_project(**db, "bench", data_home.string());
  if (!project) return false;
  {
    auto conn = (*db)->lock();
    if (!conn) return false;
    auto stmt = (*conn)->prepare(
        "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
        "updated_at) VALUES ('bench-thread', ?1, ?2, 'claude', 'edit', ?3, 1, 2)");
    if (!stmt) return false;
    stmt->bind(1, project->id).bind(2, std::string(kThreadTitle)).bind(3, data_home.string());
    if (!stmt->run()) return false;
  }
  for (int i = 0; i < kItems; ++i) {
    std::string text =
        i % 2 == 0 ? "Question " + std::to_string(i) + ": why does the checkout test fail?"
                   : "The test waits for the **payment** step, which now runs in `checkout.ts`.\n\n"
                     "1. Move the wait after the redirect.\n2. Keep the timeout.\n\n"
                     "A longer paragraph follows so that the item wraps over a few lines of the "
                     "timeline, as the answers of an agent do when they explain what they changed.";
    pelko::Json data = {{"text", text}};
    if (!pelko::db::insert_item(**db, "bench-thread", i % 2 == 0 ? "user" : "assistant", data)) {
      return false;
    }
  }
  return true;
}

constexpr const char* kOpenThread = R"js(
const row = [...document.querySelectorAll(".thread-row")].find((r) =>
  r.textContent.includes("Five hundred items"));
if (!row) return 0;
row.click();
return document.querySelectorAll(".user-bubble").length;
)js";

// A signed-out start shows the connect prompt once the status is read, and it takes the focus: it
// is closed whenever it shows.
constexpr const char* kFocusBox = R"js(
const skip = [...document.querySelectorAll('button')].find(
  (b) => b.textContent.trim() === 'Continue without an account');
if (skip) skip.click();
const box = document.querySelector('textarea[aria-label="Message to the agent"]');
if (!box) return false;
box.focus();
return document.activeElement === box;
)js";

// The program's start in this process, then kKeys presses into the home screen's message box;
// prints the times, then "gsk web" (the renderer used and the web views' acceleration).
int one_sample() {
  char pattern[] = "/tmp/pelko-bench-XXXXXX";
  fs::path home = mkdtemp(pattern);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("PELKO_DESKTOP_UPDATE_URL", "off", 1);
  if (!seed_thread(home / "data")) {
    std::fprintf(stderr, "typing: could not seed the thread\n");
    return 1;
  }

  std::promise<pelko::shell::GtkShell*> built;
  pelko::main::DesktopOptions options;
  options.on_built = [&](pelko::shell::GtkShell& shell) { built.set_value(&shell); };
  std::thread probe([&] {
    pelko::shell::GtkShell* shell = built.get_future().get();
    pelko::bench::X11Keys keys;
    auto focused = [&] {
      auto answer = shell->run_script("main", kFocusBox);
      if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
      auto value = answer.get();
      return value && *value == "true";
    };
    // The focus counts once it has held for a second (the prompt comes after the first paint).
    bool ready = keys.ready() && pelko::testing::wait_for(std::chrono::seconds(30), [&] {
                   return pelko::testing::holds_for(std::chrono::seconds(1), focused,
                                                    std::chrono::milliseconds(100));
                 });
    if (!ready || !focused()) {
      std::fprintf(stderr, "typing: the message box never took the focus\n");
      shell->request_exit(1);
      return;
    }
    keys.point_at(300, 300);
    // Pacing of the input: the pointer's move reaches the window before the keys go.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto times = pelko::bench::time_echoes(
        keys, kKeys, [&] { return shell->run_script("main", pelko::bench::kAwaitEchoScript); });
    std::printf("typing");
    for (double ms : times) std::printf(" %.2f", ms);
    std::printf("\n");
    auto drawn = pelko::bench::time_echoes(keys, kKeys, [&] {
      return shell->run_script("main", pelko::bench::kAwaitDrawnEchoScript);
    });
    std::printf("drawn");
    for (double ms : drawn) std::printf(" %.2f", ms);
    std::printf("\n");

    // The thread, then text-size steps up and down.
    bool stuck = false;
    bool opened = pelko::testing::wait_for(
                      std::chrono::seconds(20),
                      [&] {
                        auto answer = shell->run_script("main", kOpenThread);
                        if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                          stuck = true;
                          return true;
                        }
                        auto value = answer.get();
                        return value && std::atoi(value->c_str()) >= kItems / 2;
                      },
                      std::chrono::milliseconds(100)) &&
                  !stuck;
    std::vector<double> steps;
    if (opened) {
      // Pacing: the opened thread's layout settles before the steps are timed.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      steps = pelko::bench::time_answers(
          kSteps, [&] { return shell->run_script("main", pelko::bench::kAwaitRelayoutScript); },
          [&](int i) { keys.tap(i % 2 == 0 ? XK_equal : XK_minus, XK_Control_L); });
    } else {
      std::fprintf(stderr, "typing: the thread of %d items did not open\n", kItems);
    }
    std::printf("text_size");
    for (double ms : steps) std::printf(" %.2f", ms);
    std::printf("\n");
    const char* gsk = std::getenv("GSK_RENDERER");
    std::printf("renderer %s %s\n", gsk && *gsk ? gsk : "default",
                shell->rendering().web_acceleration ? "default" : "never");
    std::fflush(stdout);
    shell->request_exit(times.empty() ? 1 : 0);
  });
  int status = pelko::main::run_desktop_app(options);
  probe.join();
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}

std::vector<double> numbers(std::istringstream& in) {
  std::vector<double> out;
  double value = 0;
  while (in >> value) out.push_back(value);
  in.clear();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--one-sample") == 0) {
    int status = one_sample();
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

  // Rounds of the program, then the bare window, so both see the machine's load alike.
  std::vector<double> app_ms, size_ms, bare_ms, drawn_ms, bare_drawn_ms;
  std::string gsk, web;
  std::string bare = (fs::path(self).parent_path() / "bare_webkit_window").string();
  for (int round = 0; round < kRounds; ++round) {
    std::istringstream app(pelko::bench::run_captured("'" + self + "' --one-sample"));
    std::vector<double> typed;
    std::string line;
    while (std::getline(app, line)) {
      std::istringstream fields(line);
      std::string name;
      fields >> name;
      if (name == "typing") typed = numbers(fields);
      if (name == "drawn") {
        auto keys = numbers(fields);
        drawn_ms.insert(drawn_ms.end(), keys.begin(), keys.end());
      }
      if (name == "text_size") {
        auto steps = numbers(fields);
        size_ms.insert(size_ms.end(), steps.begin(), steps.end());
      }
      if (name == "renderer") fields >> gsk >> web;
    }
    if (typed.empty() || gsk.empty()) {
      std::fprintf(stderr, "typing: the program's sample %d failed\n", round + 1);
      return 1;
    }
    app_ms.insert(app_ms.end(), typed.begin(), typed.end());
    if (gsk == "default") {
      unsetenv("GSK_RENDERER");
    } else {
      setenv("GSK_RENDERER", gsk.c_str(), 1);
    }
    std::istringstream floor(pelko::bench::run_captured("'" + bare + "' --web-acceleration=" + web +
                                                        " --typing=" + std::to_string(kKeys)));
    std::string first, second;
    std::getline(floor, first);
    std::getline(floor, second);
    std::istringstream first_in(first), second_in(second);
    std::vector<double> floor_ms = numbers(first_in);
    std::vector<double> floor_drawn = numbers(second_in);
    bare_drawn_ms.insert(bare_drawn_ms.end(), floor_drawn.begin(), floor_drawn.end());
    unsetenv("GSK_RENDERER");
    if (floor_ms.empty()) {
      std::fprintf(stderr, "typing: the bare window's sample %d failed\n", round + 1);
      return 1;
    }
    bare_ms.insert(bare_ms.end(), floor_ms.begin(), floor_ms.end());
  }
  double echo = pelko::bench::median(app_ms), bare_echo = pelko::bench::median(bare_ms);
  std::printf("typing: renderer: GSK_RENDERER=%s, web view acceleration %s\n", gsk.c_str(),
              web.c_str());
  std::printf("typing: echo_ms %.2f bare_echo_ms %.2f ratio %.2f (medians of %zu and %zu keys)\n",
              echo, bare_echo, echo / bare_echo, app_ms.size(), bare_ms.size());
  if (!drawn_ms.empty() && !bare_drawn_ms.empty()) {
    double shown = pelko::bench::median(drawn_ms), bare_shown = pelko::bench::median(bare_drawn_ms);
    std::printf(
        "typing: drawn_echo_ms %.2f bare_drawn_echo_ms %.2f ratio %.2f (after the frame's paint; "
        "medians of %zu and %zu keys)\n",
        shown, bare_shown, shown / bare_shown, drawn_ms.size(), bare_drawn_ms.size());
  }
  if (size_ms.empty()) {
    std::fprintf(stderr, "typing: no text-size steps were timed\n");
    return 1;
  }
  std::printf(
      "typing: text_size_ms %.1f for a thread of %d items (median of %zu steps, budget "
      "100 ms)\n",
      pelko::bench::median(size_ms), kItems, size_ms.size());
  return 0;
}
