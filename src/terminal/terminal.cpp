#include "terminal/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "db/store.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "platform/tasks.h"
#include "platform/text.h"

namespace pelko::terminal {

namespace {

using Clock = std::chrono::steady_clock;

// The bytes the reader collected, handed over once it has finished.
struct Capture {
  std::mutex mutex;  // guards bytes and done
  std::condition_variable finished;
  std::string bytes;
  bool done = false;

  bool wait_until(Clock::time_point until) {
    std::unique_lock lock(mutex);
    return finished.wait_until(lock, until, [this] { return done; });
  }
  std::string take() {
    std::lock_guard lock(mutex);
    return std::move(bytes);
  }
};

// Reads at most one byte more than the cap, so a cut can be told, then closes its end. A write on
// `stop_fd` ends it early with what it has.
void read_output(fd::Fd pipe, int stop_fd, Capture& capture) {
  std::string bytes;
  char buf[65536];
  while (bytes.size() <= kOutputCap) {
    pollfd fds[2] = {{pipe.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    std::size_t want = std::min(sizeof buf, kOutputCap + 1 - bytes.size());
    ssize_t got = ::read(pipe.get(), buf, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(got));
  }
  pipe.reset();
  {
    std::lock_guard lock(capture.mutex);
    capture.bytes = std::move(bytes);
    capture.done = true;
  }
  capture.finished.notify_all();
}

// The reader thread; leaving the scope stops it and joins it.
class Reader {
 public:
  Reader(fd::Fd pipe, fd::Fd stop, Capture& capture)
      : stop_(std::move(stop)),
        thread_(read_output, std::move(pipe), stop_.get(), std::ref(capture)) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    std::uint64_t one = 1;
    while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }

 private:
  fd::Fd stop_;
  std::thread thread_;
};

// The command's process group, led by the shell. Until the shell is reaped, leaving the scope
// kills the group and reaps the shell.
class Group {
 public:
  explicit Group(pid_t leader) : leader_(leader) {}
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  ~Group() {
    if (!running_) return;
    kill();
    (void)wait();
  }

  pid_t leader() const { return leader_; }
  // Killing the group also reaches processes the shell left behind after it was reaped: a group
  // id is not handed out again while the group has members.
  void kill() { ::kill(-leader_, SIGKILL); }
  std::expected<int, std::string> wait() {
    int status = 0;
    for (;;) {
      if (::waitpid(leader_, &status, 0) >= 0) break;
      if (errno != EINTR) {
        running_ = false;
        return std::unexpected(fd::errno_text(errno));
      }
    }
    running_ = false;
    return status;
  }
  void reaped() { running_ = false; }

 private:
  pid_t leader_;
  bool running_ = true;
};

std::optional<int> exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

std::string decode_output(const std::string& bytes) {
  if (bytes.size() <= kOutputCap) return text::utf8_lossy(bytes);
  return text::utf8_lossy(std::string_view(bytes).substr(0, kOutputCap)) + kCutMarker;
}

}  // namespace

OJson serialize_terminal_result(const TerminalResult& result) {
  return result;
}

std::string user_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell && *shell && text::is_valid_utf8(shell)) return shell;
  return kDefaultShell;
}

std::expected<TerminalResult, std::string> run_command(const std::string& command,
                                                       const std::filesystem::path& folder,
                                                       const TerminalLimits& limits) {
  if (text::trim(command).empty()) return std::unexpected(std::string(kTypeCommand));
  if (folder.empty()) {
    return std::unexpected(fmt::format(fmt::runtime(kCouldNotStart), fd::errno_text(ENOENT)));
  }

  fd::Fd stop_fd(::eventfd(0, EFD_CLOEXEC));
  if (!stop_fd) return std::unexpected(fd::errno_text(errno));

  process::Command cmd;
  cmd.argv = {user_shell(), "-c", "exec 2>&1\n" + command};
  cmd.cwd = folder;
  cmd.in = process::Stdio::Null;
  cmd.out = process::Stdio::Pipe;
  cmd.err = process::Stdio::Null;
  cmd.new_process_group = true;
  auto child = process::spawn(cmd);
  if (!child) return std::unexpected(fmt::format(fmt::runtime(kCouldNotStart), child.error()));
  const Clock::time_point start = Clock::now();
  fd::Fd output = std::move(child->stdout_pipe());
  Group group(child->release());

  Capture capture;
  TerminalResult result;
  {
    Reader reader(std::move(output), std::move(stop_fd), capture);
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(group.leader(), &status, WNOHANG);
      if (r == group.leader()) {
        group.reaped();
        result.code = exit_code(status);
        break;
      }
      if (r < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        group.reaped();
        return std::unexpected(fd::errno_text(err));
      }
      if (Clock::now() - start > limits.time_limit) {
        group.kill();
        auto waited = group.wait();
        result.code = waited ? exit_code(*waited) : std::nullopt;
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(limits.poll);
    }

    // A process that the shell started may still hold the output open: it gets until the time
    // limit (or, after a kill, the grace), then its group is killed and the rest is not waited for.
    Clock::time_point until =
        result.timed_out ? Clock::now() + limits.drain_grace : start + limits.time_limit;
    if (!capture.wait_until(until) && !result.timed_out) {
      group.kill();
      (void)capture.wait_until(Clock::now() + limits.drain_grace);
    }
  }
  result.output = decode_output(capture.take());
  return result;
}

std::expected<TerminalResult, std::string> terminal_run(db::Database& db,
                                                        std::string_view thread_id,
                                                        const std::string& command,
                                                        const TerminalLimits& limits) {
  auto thread = db::load_thread(db, thread_id);
  if (!thread) return std::unexpected(thread.error());
  std::filesystem::path folder = thread->cwd;
  auto done = tasks::spawn_blocking([command, folder, limits] {
                return run_command(command, folder, limits);
              }).get();
  if (!done) return std::unexpected(done.error());
  return std::move(*done);
}

}  // namespace pelko::terminal
