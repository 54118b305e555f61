// The desktop window's start: the time from the process's start to the main window's first
// finished page load, and the resident memory and PSS (the web engine's processes included) after
// 10 s idle. Each sample is a fresh process running the real start-up; without a display the
// benchmark runs itself under Xvfb and a session bus of its own. The floor is bare_webkit_window, a
// bare WebKitGTK window drawing the way the program chose to. The two take turns and each runs
// alone, as a person runs the program: PSS splits a library page among the processes mapping it,
// so a tree measured beside another WebKit tree would count only part of the engine's pages.
// Beside the PSS it prints the anonymous memory of both trees (heaps, stacks, JIT code), which is
// each tree's own whatever else runs on the machine.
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

#include "bench/process_tree.h"
#include "bench/tree_pages.h"
#include "main/desktop.h"
#include "shell/gtk_shell.h"
#include "support/procfs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSamples = 5;
constexpr auto kIdle = std::chrono::seconds(10);
constexpr int kPssReadings = 5;
constexpr auto kPssGap = std::chrono::milliseconds(400);

const long long kProcessStartNs = pelko::bench::monotonic_ns();
long long start_ns = kProcessStartNs;  // --start-ns, the time the parent started this sample

struct ProcInfo {
  int ppid = 0;
  long rss_kib = 0;
};

std::map<int, ProcInfo> processes() {
  namespace proc = pelko::testing::proc;
  std::map<int, ProcInfo> out;
  for (int pid : proc::pids()) {
    auto status = proc::read(pid, "status");
    if (!status) continue;  // it has left
    ProcInfo info;
    info.ppid = static_cast<int>(proc::field(*status, "PPid"));
    info.rss_kib = proc::field(*status, "VmRSS");
    out.emplace(pid, info);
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

// One start in this process; prints "load_ms own_kib web_kib own_pss_kib web_pss_kib gsk web
// own_anon_kib web_anon_kib web_process_kib network_process_kib tree_kib" (the GSK renderer this
// process set or found, "never" or "default" for the web view's acceleration, then the anonymous
// parts of the PSS, the PSS of the engine's web and network processes, and the tree's distinct
// pages, -1 where they cannot be read).
int one_sample() {
  char pattern[] = "/tmp/pelko-bench-XXXXXX";
  fs::path home = mkdtemp(pattern);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("PELKO_DESKTOP_UPDATE_URL", "off", 1);

  auto loaded = std::make_shared<std::promise<long long>>();
  auto once = std::make_shared<std::atomic<bool>>(false);
  std::promise<pelko::shell::GtkShell*> built;
  pelko::main::DesktopOptions options;
  options.on_built = [&](pelko::shell::GtkShell& shell) {
    shell.add_page_load_observer([loaded, once](pelko::shell::GtkShell&,
                                                const pelko::host::CallContext& view,
                                                pelko::shell::PageLoad load) {
      if (view.webview_label == "main" && load == pelko::shell::PageLoad::finished &&
          !once->exchange(true)) {
        loaded->set_value(pelko::bench::monotonic_ns());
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
    auto load_ms = static_cast<double>(future.get() - start_ns) / 1e6;
    std::this_thread::sleep_for(kIdle);  // the idle time whose memory is measured
    auto [own, web] = resident_kib();
    auto pss = pelko::bench::median_tree_pss(kPssReadings, kPssGap);
    long tree = pelko::bench::tree_distinct_kib(getpid()).value_or(-1);
    const char* gsk = std::getenv("GSK_RENDERER");
    std::printf("%.1f %ld %ld %ld %ld %s %s %ld %ld %ld %ld %ld\n", load_ms, own, web, pss.own_kib,
                pss.others_kib, gsk && *gsk ? gsk : "default",
                shell->rendering().web_acceleration ? "default" : "never", pss.own_anon_kib,
                pss.others_anon_kib, pss.web_kib, pss.network_kib, tree);
    std::fflush(stdout);
    shell->request_exit(0);
  });
  int status = pelko::main::run_desktop_app(options);
  probe.join();
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}

using pelko::bench::median;

std::string start_arg() {
  return " --start-ns=" + std::to_string(pelko::bench::monotonic_ns());
}

// One start of the bare window beside this executable, drawing with the program's renderer.
struct BareSample {
  double load_ms = 0;
  long own_kib = 0;
  long others_kib = 0;
  long own_anon_kib = 0;
  long others_anon_kib = 0;
  long web_kib = 0;
  long network_kib = 0;
  long tree_kib = -1;
};
bool bare_sample(const std::string& self, const std::string& gsk, const std::string& web,
                 BareSample& out) {
  std::string bare = (fs::path(self).parent_path() / "bare_webkit_window").string();
  // Through the command's own environment, leaving this process's as it is.
  std::string renderer =
      gsk == "default" ? "env -u GSK_RENDERER " : "env GSK_RENDERER=" + gsk + " ";
  std::string command = renderer + "'" + bare + "' --web-acceleration=" + web +
                        " --idle-ms=" + std::to_string(kIdle.count() * 1000) + start_arg();
  std::istringstream line(pelko::bench::run_captured(command));
  return static_cast<bool>(line >> out.load_ms >> out.own_kib >> out.others_kib >>
                           out.own_anon_kib >> out.others_anon_kib >> out.web_kib >>
                           out.network_kib >> out.tree_kib);
}

}  // namespace

int main(int argc, char** argv) {
  bool sample = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--one-sample") == 0) sample = true;
    if (std::strncmp(argv[i], "--start-ns=", 11) == 0) start_ns = std::atoll(argv[i] + 11);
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

  // The bare window and the program take turns, each alone; each figure is a median over
  // kSamples starts. A first start of the program tells how it draws, for the bare window to draw
  // the same way.
  std::vector<double> load_ms, total_mib, own_mib, web_mib, pss_mib, own_pss_mib, web_pss_mib;
  std::vector<double> bare_loads, bare_totals, bare_owns, bare_webs;
  // Per process, the anonymous memory of each tree, and each sample's ratio to the bare window
  // that ran just before it.
  std::vector<double> web_process_mib, network_mib, bare_web_process_mib, bare_network_mib;
  std::vector<double> anon_mib, bare_anon_mib, paired_ratios;
  // Each page of a tree counted once, and each sample's ratio to the bare window before it.
  std::vector<double> tree_mib, bare_tree_mib, tree_ratios;
  std::string gsk = "default", web_policy = "default";
  {
    std::istringstream first(
        pelko::bench::run_captured("'" + self + "' --one-sample" + start_arg()));
    double skip = 0;
    if (!(first >> skip >> skip >> skip >> skip >> skip >> gsk >> web_policy)) {
      std::fprintf(stderr, "shell: the first start failed\n");
      return 1;
    }
  }
  for (int i = 0; i < kSamples; ++i) {
    BareSample bare;
    if (!bare_sample(self, gsk, web_policy, bare)) {
      std::fprintf(stderr, "shell: bare window sample %d failed\n", i + 1);
      return 1;
    }
    std::istringstream line(
        pelko::bench::run_captured("'" + self + "' --one-sample" + start_arg()));
    double load = 0;
    long own = 0, web = 0, own_pss = 0, web_pss = 0, own_anon = 0, web_anon = 0;
    long web_process = 0, network = 0, tree = -1;
    if (!(line >> load >> own >> web >> own_pss >> web_pss >> gsk >> web_policy >> own_anon >>
          web_anon >> web_process >> network >> tree)) {
      std::fprintf(stderr, "shell: sample %d failed\n", i + 1);
      return 1;
    }
    load_ms.push_back(load);
    own_pss_mib.push_back(own_pss / 1024.0);
    web_pss_mib.push_back(web_pss / 1024.0);
    pss_mib.push_back((own_pss + web_pss) / 1024.0);
    own_mib.push_back(own / 1024.0);
    web_mib.push_back(web / 1024.0);
    total_mib.push_back((own + web) / 1024.0);
    bare_loads.push_back(bare.load_ms);
    bare_totals.push_back((bare.own_kib + bare.others_kib) / 1024.0);
    bare_owns.push_back(bare.own_kib / 1024.0);
    bare_webs.push_back(bare.others_kib / 1024.0);
    web_process_mib.push_back(web_process / 1024.0);
    network_mib.push_back(network / 1024.0);
    bare_web_process_mib.push_back(bare.web_kib / 1024.0);
    bare_network_mib.push_back(bare.network_kib / 1024.0);
    anon_mib.push_back((own_anon + web_anon) / 1024.0);
    bare_anon_mib.push_back((bare.own_anon_kib + bare.others_anon_kib) / 1024.0);
    paired_ratios.push_back(static_cast<double>(own_pss + web_pss) /
                            static_cast<double>(bare.own_kib + bare.others_kib));
    if (tree > 0 && bare.tree_kib > 0) {
      tree_mib.push_back(tree / 1024.0);
      bare_tree_mib.push_back(bare.tree_kib / 1024.0);
      tree_ratios.push_back(static_cast<double>(tree) / static_cast<double>(bare.tree_kib));
    }
  }
  auto [min_load, max_load] = std::minmax_element(load_ms.begin(), load_ms.end());
  std::printf("shell: start to first finished page load: %.0f ms (median of %d, %.0f..%.0f)\n",
              median(load_ms), kSamples, *min_load, *max_load);
  std::printf(
      "shell: resident memory after %lld s idle: %.1f MiB (program %.1f MiB, web engine "
      "processes %.1f MiB; medians of %d)\n",
      static_cast<long long>(kIdle.count()), median(total_mib), median(own_mib), median(web_mib),
      kSamples);
  double bare_load_ms = median(bare_loads), bare_pss_mib = median(bare_totals);
  double bare_own_mib = median(bare_owns), bare_web_mib = median(bare_webs);
  double pss = median(pss_mib);
  double start_s = median(load_ms) / 1000.0, bare_start_s = bare_load_ms / 1000.0;
  std::printf("shell: renderer: GSK_RENDERER=%s, web view acceleration %s\n", gsk.c_str(),
              web_policy.c_str());
  std::printf(
      "shell: pss_mib %.1f (program %.1f, web engine processes %.1f) bare_pss_mib %.1f (%.1f, "
      "%.1f) ratio %.2f\n",
      pss, median(own_pss_mib), median(web_pss_mib), bare_pss_mib, bare_own_mib, bare_web_mib,
      pss / bare_pss_mib);
  std::printf(
      "shell: pss_mib by process: program %.1f (bare %.1f), web process %.1f (%.1f), network "
      "process %.1f (%.1f); paired ratio %.2f (median of each sample's ratio to the bare window "
      "before it)\n",
      median(own_pss_mib), bare_own_mib, median(web_process_mib), median(bare_web_process_mib),
      median(network_mib), median(bare_network_mib), median(paired_ratios));
  double anon = median(anon_mib), bare_anon = median(bare_anon_mib);
  std::printf(
      "shell: anon_mib %.1f bare_anon_mib %.1f ratio %.2f (the anonymous part of the PSS)\n", anon,
      bare_anon, anon / bare_anon);
  if (!tree_ratios.empty()) {
    std::printf(
        "shell: tree_mib %.1f bare_tree_mib %.1f ratio %.2f (each page a tree maps counted once, "
        "whoever else maps it: the PSS of a quiet machine; median of each sample's ratio to the "
        "bare window before it)\n",
        median(tree_mib), median(bare_tree_mib), median(tree_ratios));
  }
  std::printf("shell: start_s %.2f bare_start_s %.2f ratio %.2f\n", start_s, bare_start_s,
              start_s / bare_start_s);
  return 0;
}
