#pragma once
// Child processes without a shell: an explicit argument list, piped or null standard streams, the
// child in a process group of its own, and every descriptor of ours close-on-exec so children
// inherit only the three streams they are given. Every child gets SIGKILL when this program
// ends, however it ends (its death signal); the records of groups below end what the children
// of a child leave behind.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fd.h"

namespace pelko::process {

enum class Stdio { Null, Pipe, Inherit };

struct Command {
  // argv[0] is the program; without a "/" it is looked up in PATH.
  std::vector<std::string> argv;
  // The child's working folder; empty keeps ours.
  std::filesystem::path cwd;
  // Start from an empty environment instead of ours.
  bool clear_env = false;
  // Variables removed from, then set in, the child's environment.
  std::vector<std::string> env_remove;
  std::vector<std::pair<std::string, std::string>> env_set;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  // The child leads a new process group (its id is the child's pid).
  bool new_process_group = true;
  // Further descriptors handed to the child: (our descriptor, its number in the child, 3 or
  // more). Every other descriptor above 2 is closed in the child. Our descriptors must not use
  // the child-side numbers of another pair.
  std::vector<std::pair<int, int>> pass_fds;
};

struct ExitStatus {
  bool exited = false;  // ended through exit(); otherwise by `signal`
  int code = 0;
  int signal = 0;
  bool core_dumped = false;  // ended by `signal` and left a core file
  bool success() const { return exited && code == 0; }
};

// A started child. Dropping one that has not been waited for kills its process group (or the
// child alone, without a group of its own) with SIGKILL and reaps it; `release` gives that up.
class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool has_group() const { return group_; }

  // The parent's ends of the piped streams (invalid for streams that are not piped).
  fd::Fd& stdin_pipe() { return in_; }
  fd::Fd& stdout_pipe() { return out_; }
  fd::Fd& stderr_pipe() { return err_; }

  // Waits for the child to end and reaps it.
  std::expected<ExitStatus, std::string> wait();
  // The status when the child has ended (reaped), none while it runs.
  std::optional<ExitStatus> try_wait();
  // Sends `sig` to the child's process group (or to the child without one); false when it failed
  // or the child was reaped already.
  bool signal(int sig);
  // Stops owning the child: it is neither killed nor reaped here. Answers its pid.
  pid_t release();

 private:
  friend std::expected<Child, std::string> spawn(const Command& command);
  pid_t pid_ = -1;
  bool group_ = false;
  fd::Fd in_, out_, err_;
};

// Starts the command. The error is the system's description of why it could not start (program
// not found, working folder missing, ...). Children are forked by one thread of this module that
// lives as long as the process, since a death signal fires when the forking thread ends; so a
// child started from a pool thread that ends later runs on.
std::expected<Child, std::string> spawn(const Command& command);

struct Output {
  ExitStatus status;
  std::string out;       // raw bytes of standard output (empty unless piped)
  std::string err;       // raw bytes of standard error (empty unless piped)
  bool stalled = false;  // ended by SIGKILL to its group for doing nothing (`stall_limit`)
};

// Starts the command, writes `input` to its standard input when that is piped (then closes it),
// collects standard output and standard error completely and waits for the child to end. With a
// stall limit, a child that leads a group of its own and whose group does nothing for that long
// (StallWatch) gets SIGKILL to its group.
std::expected<Output, std::string> run(const Command& command, std::string_view input = {},
                                       std::chrono::milliseconds stall_limit = {});

// Tells a process group that has stalled: none of its processes read or wrote a byte (of any
// file, pipe or socket; /proc/<pid>/io) or used a tenth of a second of processor time between two
// samples, for `limit` in a row. A process whose counts cannot be read counts as busy, so a group
// is never taken for stalled on what cannot be seen. Say, a network program waiting for a
// connection that never answers, or for bytes that never come.
class StallWatch {
 public:
  StallWatch(pid_t pgid, std::chrono::milliseconds limit);
  // Samples the group; true once it has done nothing for the limit.
  bool stalled();
  // How often to sample: a quarter of the limit, at most a second.
  std::chrono::milliseconds interval() const;

 private:
  struct Sample {
    std::uint64_t bytes = 0;
    std::uint64_t ticks = 0;
    bool opaque = false;
  };
  Sample sample() const;

  pid_t pgid_;
  std::chrono::milliseconds limit_;
  Sample last_;
  std::chrono::steady_clock::time_point quiet_since_;
  std::chrono::steady_clock::time_point sampled_;
};

// Process groups that an unclean end of this program leaves behind. A group's leader dies with
// the program through its death signal, but the leader's own children do not. So a group that
// must not outlive the program gets a private record (0600, in a 0700 folder) and a random token
// in its leader's environment, which its children inherit. The next start ends what is left:
// - a record of another boot (/proc/sys/kernel/random/boot_id) goes: none of its processes runs;
// - a record whose owner still runs (its pid with the same start time in /proc/<pid>/stat) stays:
//   the group is that program's business;
// - otherwise SIGKILL goes to every process that is in the recorded group and whose environment
//   (/proc/<pid>/environ) carries the token, through a pidfd so that a pid reused meanwhile is
//   never hit; then the record goes. A record of group 0 is a run's (`record_run_token`): every
//   process whose kRunTokensVariable lists the token gets it, whatever its group.
// An owner that is a zombie counts as gone.
// A stranger that reused the group's id lacks the token and is never signalled; nor is a process
// whose environment cannot be read (another user's). The leader's own start time is not needed:
// the token tells our processes from anyone else's, and the leader is usually gone anyway.
inline constexpr const char* kGroupTokenVariable = "PELKO_GROUP_TOKEN";

struct GroupRecord {
  std::string boot_id;
  pid_t owner_pid = 0;
  std::uint64_t owner_start = 0;  // clock ticks after boot, field 22 of /proc/<pid>/stat
  pid_t pgid = 0;
  std::string token;
};

// A fresh random token for a group.
std::string new_group_token();

// The record of a group owned by this process.
GroupRecord own_group_record(pid_t pgid, std::string token);

// A record written to its file; dropping it removes the file.
class GroupRecordFile {
 public:
  explicit GroupRecordFile(std::filesystem::path path) : path_(std::move(path)) {}
  GroupRecordFile(GroupRecordFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  GroupRecordFile& operator=(GroupRecordFile&&) = delete;
  GroupRecordFile(const GroupRecordFile&) = delete;
  GroupRecordFile& operator=(const GroupRecordFile&) = delete;
  ~GroupRecordFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes the record as a file of its own (0600) in `folder`, made 0700 when missing.
std::expected<GroupRecordFile, std::string> write_group_record(const std::filesystem::path& folder,
                                                               const GroupRecord& record);

// Ends what is left of the groups recorded in `folder` by programs that are gone, as described
// above; the number of processes signalled. A record that cannot be read goes.
std::size_t end_left_groups(const std::filesystem::path& folder);

// What outlives this program otherwise: the children of a child that dies with it. Called once,
// early at start-up, `watch_descendants` makes a token for this run, which every child started
// from then on carries in kRunTokensVariable (after the tokens of the programs above this one,
// ":"-separated, so a run inside another keeps both), and forks a small watcher. The watcher
// waits for this process to end, however it ends, then sends SIGKILL to every process whose
// environment lists the token, through a pidfd, pass after pass until a pass finds none, and
// ends. It runs in a session of its own, blocks every signal it can, holds no descriptor of ours
// and makes only async-signal-safe calls, so it may be forked while other threads run. A
// descendant that drops the variable from its environment is out of its reach. False when no
// watcher could be started (children then still carry the token, for `record_run_token`).
inline constexpr const char* kRunTokensVariable = "PELKO_RUN_TOKENS";
bool watch_descendants();

// This run's token; empty before `watch_descendants`.
std::string run_token();

// Writes the record of this run's token into `folder` (a record of group 0: every process that
// lists the token, whatever its group), for the next start in case the watcher died as well.
// Kept until this process ends; nothing when there is no token.
void record_run_token(const std::filesystem::path& folder);

// This process's arguments, the program name first (from /proc/self/cmdline).
std::vector<std::string> own_arguments();

// Keeps SIGPIPE from the calling thread while it writes to a pipe whose reader may be gone, so the
// write fails with EPIPE, and takes back a SIGPIPE that the writes raised so it is never delivered
// later (one that was pending before is left alone).
class SigpipeBlock {
 public:
  SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock();

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

}  // namespace pelko::process
