// The desktop window's start: the time from the process's start to the main window's first
// finished page load, and the resident memory (the web engine's processes included) after 10 s
// idle. Each sample is a fresh process running the real start-up; without a display the benchmark
// runs itself under Xvfb and a session bus of its own.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/desktop.h"
#include "shell/gtk_shell.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSamples = 3;
constexpr auto kIdle = std::chrono::seconds(10);

const Clock::time_point kProcessStart = Clock::now();

struct ProcInfo {
  int ppid = 0;
  long rss_kib = 0;
  std::string name;
};

std::map<int, ProcInfo> processes() {
  std::map<int, ProcInfo> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    ProcInfo info;
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) info.name = line.substr(5);
      if (line.starts_with("PPid:")) info.ppid = std::atoi(line.c_str() + 5);
      if (line.starts_with("VmRSS:")) info.rss_kib = std::atol(line.c_str() + 6);
    }
    out.emplace(std::atoi(name.c_str()), info);
  }
  return out;
}

// This process's resident memory and that of all its descendants, in KiB.
std::pair<long, long> resident_kib() {
  auto all = processes();
  long own = all[getpid()].rss_kib;
  long others = 0;
  std::vector<int> frontier{getpid()};
  while (!frontier.empty()) {
    int parent = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, info] : all) {
      if (info.ppid == parent) {
        others += info.rss_kib;
        frontier.push_back(pid);
      }
    }
  }
  return {own, others};
}

// One start in this process; prints "load_ms own_kib web_kib".
int one_sample() {
  char pattern[] = "/tmp/pelko-bench-XXXXXX";
  fs::path home = mkdtemp(pattern);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("PELKO_DESKTOP_UPDATE_URL", "off", 1);

  auto loaded = std::make_shared<std::promise<Clock::time_point>>();
  auto once = std::make_shared<std::atomic<bool>>(false);
  std::promise<pelko::shell::GtkShell*> built;
  pelko::main::DesktopOptions options;
  options.on_built = [&](pelko::shell::GtkShell& shell) {
    shell.add_page_load_observer([loaded, once](pelko::shell::GtkShell&,
                                                const pelko::host::CallContext& view,
                                                pelko::shell::PageLoad load) {
      if (view.webview_label == "main" && load == pelko::shell::PageLoad::finished &&
          !once->exchange(true)) {
        loaded->set_value(Clock::now());
      }
    });
    built.set_value(&shell);
  };
  std::thread probe([&] {
    pelko::shell::GtkShell* shell = built.get_future().get();
    auto future = loaded->get_future();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "the main window's page did not load\n");
      shell->request_exit(1);
      return;
    }
    auto load_ms = std::chrono::duration<double, std::milli>(future.get() - kProcessStart).count();
    std::this_thread::sleep_for(kIdle);
    auto [own, web] = resident_kib();
    std::printf("%.1f %ld %ld\n", load_ms, own, web);
    std::fflush(stdout);
    shell->request_exit(0);
  });
  int status = pelko::main::run_desktop_app(options);
  probe.join();
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}

std::string run_captured(const std::string& self) {
  std::string command = "'" + self + "' --one-sample";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  pclose(pipe);
  return out;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool sample = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--one-sample") == 0) sample = true;
  }
  if (sample) {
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

  std::vector<double> load_ms, total_mib, own_mib, web_mib;
  for (int i = 0; i < kSamples; ++i) {
    std::istringstream line(run_captured(self));
    double load = 0;
    long own = 0, web = 0;
    if (!(line >> load >> own >> web)) {
      std::fprintf(stderr, "shell: sample %d failed\n", i + 1);
      return 1;
    }
    load_ms.push_back(load);
    own_mib.push_back(own / 1024.0);
    web_mib.push_back(web / 1024.0);
    total_mib.push_back((own + web) / 1024.0);
  }
  auto [min_load, max_load] = std::minmax_element(load_ms.begin(), load_ms.end());
  std::printf("shell: start to first finished page load: %.0f ms (median of %d, %.0f..%.0f)\n",
              median(load_ms), kSamples, *min_load, *max_load);
  std::printf(
      "shell: resident memory after %lld s idle: %.1f MiB (program %.1f MiB, web engine "
      "processes %.1f MiB; medians of %d)\n",
      static_cast<long long>(kIdle.count()), median(total_mib), median(own_mib), median(web_mib),
      kSamples);
  return 0;
}
