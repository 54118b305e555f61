#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

extern char** environ;

namespace pelko::process {

namespace {

using fd::errno_text;

// Owners of the posix_spawn attribute and file-action objects.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::string_view env_name(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

std::vector<std::string> child_environment(const Command& c) {
  std::vector<std::string> env;
  if (!c.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      auto name = env_name(entry);
      bool dropped =
          std::find(c.env_remove.begin(), c.env_remove.end(), name) != c.env_remove.end();
      bool replaced = std::any_of(c.env_set.begin(), c.env_set.end(),
                                  [&](const auto& kv) { return kv.first == name; });
      if (!dropped && !replaced) env.emplace_back(entry);
    }
  }
  for (const auto& [k, v] : c.env_set) env.push_back(k + "=" + v);
  return env;
}

ExitStatus decode_status(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
    s.core_dumped = WCOREDUMP(status);
  }
  return s;
}

// Creates a pipe with both ends close-on-exec; [0] reads, [1] writes.
std::expected<std::pair<Fd, Fd>, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

}  // namespace

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      group_(o.group_),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this == &o) return *this;
  // The child held so far goes with `previous`, killed and reaped as any dropped child.
  Child previous(std::move(*this));
  pid_ = std::exchange(o.pid_, -1);
  group_ = o.group_;
  in_ = std::move(o.in_);
  out_ = std::move(o.out_);
  err_ = std::move(o.err_);
  return *this;
}

Child::~Child() {
  in_.reset();
  out_.reset();
  err_.reset();
  if (pid_ <= 0) return;
  signal(SIGKILL);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::expected<ExitStatus, std::string> Child::wait() {
  if (pid_ <= 0) return std::unexpected(std::string("the process was already reaped"));
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) >= 0) break;
    if (errno != EINTR) return std::unexpected(errno_text(errno));
  }
  pid_ = -1;
  return decode_status(status);
}

std::optional<ExitStatus> Child::try_wait() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r != pid_) return std::nullopt;
  pid_ = -1;
  return decode_status(status);
}

bool Child::signal(int sig) {
  if (pid_ <= 0) return false;
  return ::kill(group_ ? -pid_ : pid_, sig) == 0;
}

pid_t Child::release() {
  in_.reset();
  out_.reset();
  err_.reset();
  return std::exchange(pid_, -1);
}

std::expected<Child, std::string> spawn(const Command& command) {
  if (command.argv.empty() || command.argv[0].empty())
    return std::unexpected(std::string("no program to start"));

  Fd parent[3], child_end[3];
  const Stdio modes[3] = {command.in, command.out, command.err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != Stdio::Pipe) continue;
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    if (i == 0) {
      child_end[i] = std::move(p->first);
      parent[i] = std::move(p->second);
    } else {
      parent[i] = std::move(p->first);
      child_end[i] = std::move(p->second);
    }
  }

  FileActions fa;
  for (int i = 0; i < 3; ++i) {
    int r = 0;
    if (modes[i] == Stdio::Null) {
      r = posix_spawn_file_actions_addopen(&fa.actions, i, "/dev/null",
                                           i == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (modes[i] == Stdio::Pipe) {
      // dup2 clears close-on-exec on the target; the originals stay close-on-exec.
      r = posix_spawn_file_actions_adddup2(&fa.actions, child_end[i].get(), i);
    }
    if (r != 0) return std::unexpected(errno_text(r));
  }
  int first_closed = 3;
  for (auto [ours, theirs] : command.pass_fds) {
    if (theirs < 3)
      return std::unexpected(std::string("descriptors 0 to 2 are the standard streams"));
    if (int r = posix_spawn_file_actions_adddup2(&fa.actions, ours, theirs); r != 0)
      return std::unexpected(errno_text(r));
    first_closed = std::max(first_closed, theirs + 1);
  }
  // Whatever else we hold, close-on-exec or not, stays out of the child.
  if (int r = posix_spawn_file_actions_addclosefrom_np(&fa.actions, first_closed); r != 0)
    return std::unexpected(errno_text(r));
  if (!command.cwd.empty()) {
    int r = posix_spawn_file_actions_addchdir_np(&fa.actions, command.cwd.c_str());
    if (r != 0) return std::unexpected(errno_text(r));
  }

  SpawnAttr sa;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&sa.attr, 0);
  }
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&sa.attr, &empty);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  posix_spawnattr_setflags(&sa.attr, flags);

  std::vector<std::string> env = child_environment(command);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = command.argv;
  std::vector<char*> argvp;
  argvp.reserve(args.size() + 1);
  for (auto& a : args) argvp.push_back(a.data());
  argvp.push_back(nullptr);

  pid_t pid = -1;
  int r = posix_spawnp(&pid, argvp[0], &fa.actions, &sa.attr, argvp.data(), envp.data());
  if (r != 0) return std::unexpected(errno_text(r));

  Child c;
  c.pid_ = pid;
  c.group_ = command.new_process_group;
  c.in_ = std::move(parent[0]);
  c.out_ = std::move(parent[1]);
  c.err_ = std::move(parent[2]);
  return c;
}

namespace {

// Blocks SIGPIPE in this thread while it writes to a pipe whose reader may have gone, and drops a
// SIGPIPE raised meanwhile, so the write fails with EPIPE instead of ending the process.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigpending(&pending_before_);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    if (!sigismember(&pending_before_, SIGPIPE)) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      timespec zero{0, 0};
      while (sigtimedwait(&set, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  sigset_t pending_before_;
};

}  // namespace

std::expected<Output, std::string> run(const Command& command, std::string_view input) {
  auto child = spawn(command);
  if (!child) return std::unexpected(child.error());

  Output output;
  SigpipeGuard sigpipe;
  std::size_t written = 0;
  Fd& in = child->stdin_pipe();
  if (in && input.empty()) in.reset();
  if (in) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);

  char buf[65536];
  for (;;) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (child->stdout_pipe()) {
      out_i = n;
      fds[n++] = {child->stdout_pipe().get(), POLLIN, 0};
    }
    if (child->stderr_pipe()) {
      err_i = n;
      fds[n++] = {child->stderr_pipe().get(), POLLIN, 0};
    }
    if (in) {
      in_i = n;
      fds[n++] = {in.get(), POLLOUT, 0};
    }
    if (n == 0) break;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    auto drain = [&](int idx, Fd& fd, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) {
        into.append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(out_i, child->stdout_pipe(), output.out);
    drain(err_i, child->stderr_pipe(), output.err);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = ::write(in.get(), input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if ((put < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) in.reset();
    }
  }
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  output.status = *status;
  return output;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

SigpipeBlock::SigpipeBlock() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
}

SigpipeBlock::~SigpipeBlock() {
  if (raised_ && !was_pending_) {
    timespec zero{};
    while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace pelko::process
