#pragma once
// The physical memory a process tree holds, each page counted once however many processes of the
// tree map it, and whatever other processes on the machine map it too. On a quiet machine this is
// the tree's summed PSS; on a busy one PSS shrinks by what others share (another WebKit program
// maps the same engine pages), so this figure is the one that compares between runs. Reading page
// frame numbers needs CAP_SYS_ADMIN; without it the figure is absent.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/procfs.h"

namespace pelko::bench {

namespace tree_pages_detail {

struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The mappings of `pid` that hold resident pages, from its smaps.
inline std::vector<Range> resident_ranges(int pid) {
  std::vector<Range> out;
  std::istringstream smaps(pelko::testing::proc::read(pid, "smaps").value_or(""));
  std::string line;
  Range current;
  while (std::getline(smaps, line)) {
    if (line.starts_with("Rss:")) {
      if (std::atol(line.c_str() + 4) > 0) out.push_back(current);
      continue;
    }
    auto dash = line.find('-');
    auto space = line.find(' ');
    if (dash == std::string::npos || space == std::string::npos || dash > space) continue;
    if (line.find(':') < dash) continue;  // a field line, not a mapping
    current.start = std::strtoull(line.c_str(), nullptr, 16);
    current.end = std::strtoull(line.c_str() + dash + 1, nullptr, 16);
  }
  return out;
}

// Appends the frame numbers of the present pages of `pid`; false when the frames read as zero.
inline bool append_frames(int pid, std::vector<std::uint64_t>& frames) {
  const std::string path = "/proc/" + std::to_string(pid) + "/pagemap";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // it has left
  const long page = ::sysconf(_SC_PAGESIZE);
  constexpr std::uint64_t kPresent = 1ULL << 63;
  constexpr std::uint64_t kFrame = (1ULL << 55) - 1;
  std::vector<std::uint64_t> entries(1 << 15);
  bool frames_visible = true;
  for (const Range& range : resident_ranges(pid)) {
    for (std::uint64_t at = range.start; at < range.end;) {
      std::uint64_t count = std::min<std::uint64_t>(entries.size(), (range.end - at) / page);
      ssize_t got = ::pread(fd, entries.data(), count * sizeof(std::uint64_t),
                            static_cast<off_t>(at / page * sizeof(std::uint64_t)));
      if (got <= 0) break;
      std::size_t read = static_cast<std::size_t>(got) / sizeof(std::uint64_t);
      for (std::size_t i = 0; i < read; ++i) {
        if (!(entries[i] & kPresent)) continue;
        std::uint64_t frame = entries[i] & kFrame;
        if (frame == 0) frames_visible = false;
        frames.push_back(frame);
      }
      at += read * page;
    }
  }
  ::close(fd);
  return frames_visible;
}

}  // namespace tree_pages_detail

// The KiB of distinct physical pages mapped by `root` and its descendants, or nothing when this
// process may not read page frame numbers.
inline std::optional<long> tree_distinct_kib(int root) {
  namespace proc = pelko::testing::proc;
  std::vector<int> tree{root};
  for (int pid : proc::descendants(root, proc::parents())) tree.push_back(pid);
  std::vector<std::uint64_t> frames;
  for (int pid : tree) {
    if (!tree_pages_detail::append_frames(pid, frames)) return std::nullopt;
  }
  std::sort(frames.begin(), frames.end());
  auto distinct = std::unique(frames.begin(), frames.end()) - frames.begin();
  return static_cast<long>(distinct * (::sysconf(_SC_PAGESIZE) / 1024));
}

}  // namespace pelko::bench
