#pragma once
// Memory and timing helpers shared by the window benchmarks: the proportional set size of a
// process and all its descendants, the median of a few samples, and the monotonic clock in
// nanoseconds (comparable between processes, so a parent can hand its start time to a child).
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/procfs.h"

namespace pelko::bench {

// What a shell command writes on its standard output: a benchmark's sample run of itself.
inline std::string run_captured(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  pclose(pipe);
  return out;
}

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

using pelko::testing::proc::parents;

// The figures of one process's smaps_rollup: its PSS and the anonymous part of it (heaps, stacks,
// JIT code, written library data), which unlike the file-backed part does not shrink when other
// processes map the same libraries.
struct ProcessMemory {
  long pss_kib = 0;
  long anon_kib = 0;
};

inline ProcessMemory process_memory(int pid) {
  // A process that has left counts nothing.
  std::string rollup = pelko::testing::proc::read(pid, "smaps_rollup").value_or("");
  return {pelko::testing::proc::field(rollup, "Pss"),
          pelko::testing::proc::field(rollup, "Pss_Anon")};
}

inline long pss_kib(int pid) {
  return process_memory(pid).pss_kib;
}

// The short name the kernel keeps for a process (15 bytes at most).
inline std::string process_name(int pid) {
  std::string name = pelko::testing::proc::read(pid, "comm").value_or("");
  if (name.ends_with('\n')) name.pop_back();
  return name;
}

struct TreePss {
  long own_kib = 0;     // the root process
  long others_kib = 0;  // every descendant
  long own_anon_kib = 0;
  long others_anon_kib = 0;
  long web_kib = 0;      // the web engine's web processes, among the descendants
  long network_kib = 0;  // and its network processes
};

inline TreePss tree_pss(int root) {
  ProcessMemory self = process_memory(root);
  TreePss out{self.pss_kib, 0, self.anon_kib, 0, 0, 0};
  for (int pid : pelko::testing::proc::descendants(root, parents())) {
    ProcessMemory child = process_memory(pid);
    out.others_kib += child.pss_kib;
    out.others_anon_kib += child.anon_kib;
    std::string name = process_name(pid);
    if (name.starts_with("WebKitWebProces")) out.web_kib += child.pss_kib;
    if (name.starts_with("WebKitNetworkPr")) out.network_kib += child.pss_kib;
  }
  return out;
}

// The median of `count` readings of this process tree's PSS, `gap` apart (each figure's own
// median).
inline TreePss median_tree_pss(int count, std::chrono::milliseconds gap) {
  std::vector<double> own, others, own_anon, others_anon, web, network;
  for (int i = 0; i < count; ++i) {
    if (i > 0) std::this_thread::sleep_for(gap);  // readings spread over time, by design
    TreePss now = tree_pss(getpid());
    own.push_back(static_cast<double>(now.own_kib));
    others.push_back(static_cast<double>(now.others_kib));
    own_anon.push_back(static_cast<double>(now.own_anon_kib));
    others_anon.push_back(static_cast<double>(now.others_anon_kib));
    web.push_back(static_cast<double>(now.web_kib));
    network.push_back(static_cast<double>(now.network_kib));
  }
  auto whole = [](const std::vector<double>& values) { return static_cast<long>(median(values)); };
  return {whole(own),         whole(others), whole(own_anon),
          whole(others_anon), whole(web),    whole(network)};
}

}  // namespace pelko::bench
