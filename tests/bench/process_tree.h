#pragma once
// Memory and timing helpers shared by the window benchmarks: the proportional set size of a
// process and all its descendants, the median of a few samples, and the monotonic clock in
// nanoseconds (comparable between processes, so a parent can hand its start time to a child).
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace pelko::bench {

inline long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each process's parent, from /proc/<pid>/stat (the name may hold spaces and parentheses).
inline std::map<int, int> parents() {
  std::map<int, int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    // ") S ppid ..."
    out.emplace(std::atoi(name.c_str()), std::atoi(line.c_str() + close + 4));
  }
  return out;
}

inline long pss_kib(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.starts_with("Pss:")) return std::atol(line.c_str() + 4);
  }
  return 0;
}

struct TreePss {
  long own_kib = 0;     // the root process
  long others_kib = 0;  // every descendant
};

inline TreePss tree_pss(int root) {
  auto all = parents();
  TreePss out{pss_kib(root), 0};
  std::vector<int> frontier{root};
  while (!frontier.empty()) {
    int parent = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, ppid] : all) {
      if (ppid != parent) continue;
      out.others_kib += pss_kib(pid);
      frontier.push_back(pid);
    }
  }
  return out;
}

// The median of `count` readings of this process tree's PSS, `gap` apart.
inline TreePss median_tree_pss(int count, std::chrono::milliseconds gap) {
  std::vector<double> own, others;
  for (int i = 0; i < count; ++i) {
    if (i > 0) std::this_thread::sleep_for(gap);
    TreePss now = tree_pss(getpid());
    own.push_back(static_cast<double>(now.own_kib));
    others.push_back(static_cast<double>(now.others_kib));
  }
  return {static_cast<long>(median(own)), static_cast<long>(median(others))};
}

}  // namespace pelko::bench
