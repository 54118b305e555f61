#pragma once
// Reading /proc while processes come and go. A process may leave between being listed and being
// read (its files then fail with "No such process"), so nothing here throws: a process that has
// left reads as absent.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pelko::testing::proc {

// The numeric entries of a /proc folder (processes of /proc, threads of /proc/<pid>/task).
inline std::vector<int> numeric_entries(const std::filesystem::path& folder) {
  std::vector<int> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    out.push_back(std::atoi(name.c_str()));
  }
  return out;
}

// Every process listed now.
inline std::vector<int> pids() {
  return numeric_entries("/proc");
}

// The threads of a process as the system counts them.
inline std::size_t thread_count(pid_t pid = ::getpid()) {
  return numeric_entries("/proc/" + std::to_string(pid) + "/task").size();
}

// The whole of /proc/<pid>/<name>, or nothing once the process has left (or it is not readable).
inline std::optional<std::string> read(pid_t pid, std::string_view name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

// The fields of /proc/<pid>/stat the tests look at.
struct Stat {
  char state = '?';  // 'R', 'S', 'Z', ...
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

inline std::optional<Stat> stat(pid_t pid) {
  auto line = read(pid, "stat");
  if (!line) return std::nullopt;
  // "pid (name) S ppid pgrp ..."; the name may hold spaces and parentheses.
  auto close = line->rfind(')');
  if (close == std::string::npos || close + 2 >= line->size()) return std::nullopt;
  Stat out;
  out.state = (*line)[close + 2];
  char* at = line->data() + close + 3;
  out.ppid = static_cast<pid_t>(std::strtol(at, &at, 10));
  out.pgrp = static_cast<pid_t>(std::strtol(at, &at, 10));
  return out;
}

// Whether the process is there and not merely a zombie.
inline bool running(pid_t pid) {
  auto s = stat(pid);
  return s && s->state != 'Z';
}

// Each listed process's parent.
inline std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (int pid : pids())
    if (auto s = stat(pid)) out.emplace(pid, s->ppid);
  return out;
}

// Every descendant of `root` in `parents`.
inline std::vector<pid_t> descendants(pid_t root, const std::map<pid_t, pid_t>& parents) {
  std::vector<pid_t> out;
  std::vector<pid_t> frontier{root};
  while (!frontier.empty()) {
    pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, ppid] : parents) {
      if (ppid != parent) continue;
      out.push_back(pid);
      frontier.push_back(pid);
    }
  }
  return out;
}

// The processes whose command line holds `text`.
inline std::vector<pid_t> with_command_line_holding(std::string_view text) {
  std::vector<pid_t> out;
  for (int pid : pids()) {
    auto line = read(pid, "cmdline");
    if (line && line->find(text) != std::string::npos) out.push_back(pid);
  }
  return out;
}

// One "Key:" line's number from /proc/<pid>/status or smaps_rollup text (0 when missing).
inline long field(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::atol(std::string(line.substr(key.size() + 1)).c_str());
    at = end + 1;
  }
  return 0;
}

}  // namespace pelko::testing::proc
