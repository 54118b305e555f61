#pragma once
// Reading /proc for the process module: the fields of a process's stat line, and the processes
// listed. A process may leave between being listed and being read; it then reads as
// absent.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelko::process::proc {

// The fields of /proc/<pid>/stat from the third (the state) on, so field n is at n - 3. They are
// counted after the command name's closing parenthesis, since the name may hold spaces. None when
// the line has no name.
std::optional<std::vector<std::string>> stat_fields(pid_t pid);

struct Stat {
  char state = '?';
  pid_t pgid = 0;
  std::uint64_t start = 0;
};

// The state (field 3), process group (field 5) and start time (field 22) of a process.
std::optional<Stat> stat_of(pid_t pid);

// The processes /proc lists now.
std::vector<pid_t> pids();

}  // namespace pelko::process::proc
