#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace pelko::process {

using fd::Fd;
using fd::write_all;

namespace {

using fd::errno_text;

std::string_view env_name(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// The tokens of the programs above this one, then this run's.
std::optional<std::string> run_tokens_entry() {
  const std::string token = run_token();
  if (token.empty()) return std::nullopt;
  std::string entry = std::string(kRunTokensVariable) + "=";
  if (const char* above = std::getenv(kRunTokensVariable); above && *above)
    entry += std::string(above) + ":";
  return entry + token;
}

std::vector<std::string> child_environment(const Command& c) {
  std::vector<std::string> env;
  // First, so that a reader that looks at the start of a long environment finds it.
  auto tokens = run_tokens_entry();
  if (tokens) env.push_back(*tokens);
  if (!c.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      auto name = env_name(entry);
      bool dropped =
          std::find(c.env_remove.begin(), c.env_remove.end(), name) != c.env_remove.end() ||
          (tokens && name == kRunTokensVariable);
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

namespace {

// Everything the forked child needs, made before the fork: the child only reads it and makes
// async-signal-safe calls, since the other threads of the parent may hold any lock.
struct ExecPlan {
  std::vector<std::string> args;
  std::vector<char*> argv;
  std::vector<std::string> env;
  std::vector<char*> envp;
  // The paths execve tries in turn: argv[0] itself when it has a "/", else one per PATH entry.
  std::vector<std::string> paths;
  Stdio modes[3] = {Stdio::Null, Stdio::Null, Stdio::Null};
  int stdio_fds[3] = {-1, -1, -1};  // the child's ends of the piped streams
  std::vector<std::pair<int, int>> pass_fds;
  int first_closed = 3;
  int last_fd = 1024;  // the highest descriptor number, for closing without close_range
  const char* cwd = nullptr;
  bool new_group = true;
  pid_t parent = 0;
  // The write end of a close-on-exec pipe, where the child writes its errno when it cannot
  // exec. `spawn` owns it and closes it in the parent right after the fork.
  int report_fd = -1;
};

constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD};

// Like posix_spawnp: PATH from our own environment, "/bin:/usr/bin" without one, and an empty
// entry naming the working folder.
std::vector<std::string> exec_paths(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/bin:/usr/bin";
  std::vector<std::string> paths;
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    paths.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return paths;
}

[[noreturn]] void exec_failed(int report_fd, int error) {
  while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Closes every descriptor from plan.first_closed on but `keep`, which is not below it.
bool close_above(const ExecPlan& plan, int keep) {
  const auto first = static_cast<unsigned>(plan.first_closed);
  const auto kept = static_cast<unsigned>(keep);
  if ((kept == first || ::close_range(first, kept - 1, 0) == 0) &&
      ::close_range(kept + 1, ~0u, 0) == 0)
    return true;
  if (errno != ENOSYS) return false;
  // Without close_range: every number in turn (nothing owns these in the child).
  for (int fd = plan.first_closed; fd <= plan.last_fd; ++fd) {
    if (fd != keep) ::close(fd);
  }
  return true;
}

// Makes `from` the child's descriptor `to`, open across exec.
bool place_fd(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// The child between fork and exec, in the order posix_spawn keeps: signals, group, death signal,
// streams, further descriptors, closing the rest, working folder, exec.
[[noreturn]] void run_child(const ExecPlan& plan) {
  // Above every descriptor the child keeps, so no dup2 below lands on it.
  int report = ::fcntl(plan.report_fd, F_DUPFD_CLOEXEC, plan.first_closed);
  if (report < 0) exec_failed(plan.report_fd, errno);

  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    bool caught = old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN;
    bool listed = std::find(std::begin(kDefaultSignals), std::end(kDefaultSignals), sig) !=
                  std::end(kDefaultSignals);
    if (!caught && !listed) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
  }
  if (plan.new_group && ::setpgid(0, 0) != 0) exec_failed(report, errno);
  // The death signal follows the thread that forked: the spawner, which lives as long as the
  // process. A parent that died before this line is caught by the getppid test.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) exec_failed(report, errno);
  if (::getppid() != plan.parent) ::_exit(127);

  for (int i = 0; i < 3; ++i) {
    if (plan.modes[i] == Stdio::Pipe && !place_fd(plan.stdio_fds[i], i)) exec_failed(report, errno);
    if (plan.modes[i] != Stdio::Null) continue;
    fd::Fd null(::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY));
    if (!null) exec_failed(report, errno);
    if (null.get() == i) {
      (void)null.release();  // it already is the stream
      continue;
    }
    if (::dup2(null.get(), i) != i) exec_failed(report, errno);
  }
  for (auto [ours, theirs] : plan.pass_fds) {
    if (!place_fd(ours, theirs)) exec_failed(report, errno);
  }
  if (!close_above(plan, report)) exec_failed(report, errno);
  if (plan.cwd && ::chdir(plan.cwd) != 0) exec_failed(report, errno);

  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  bool denied = false;
  for (const auto& path : plan.paths) {
    ::execve(path.c_str(), plan.argv.data(), plan.envp.data());
    switch (errno) {
      case EACCES:
        denied = true;
        continue;
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        continue;
      default:
        exec_failed(report, errno);
    }
  }
  exec_failed(report, denied ? EACCES : errno);
}

// The one thread that forks every child. A child's death signal fires when the thread that
// forked it ends, so children are forked here, on a thread that lasts as long as the process,
// rather than on a caller's pool thread that may end while they run. Never destroyed.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  // Forks a child that runs `plan`; its pid, or the errno of a failed fork.
  std::expected<pid_t, int> fork_child(const ExecPlan& plan) {
    Request request{&plan};
    std::unique_lock lock(mutex_);
    queue_.push_back(&request);
    wake_.notify_all();
    done_.wait(lock, [&] { return request.done; });
    if (request.pid < 0) return std::unexpected(request.error);
    return request.pid;
  }

 private:
  struct Request {
    const ExecPlan* plan;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };

  Spawner() : thread_([this] { loop(); }) {}

  void loop() {
    // No handler of ours may run in a child before it has reset them.
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      Request* request = queue_.front();
      queue_.pop_front();
      lock.unlock();
      // _Fork runs no fork handlers: the child makes async-signal-safe calls only.
      pid_t pid = ::_Fork();
      if (pid == 0) run_child(*request->plan);
      int error = errno;
      lock.lock();
      request->pid = pid;
      request->error = error;
      request->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;  // guards queue_ and the requests' results
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Request*> queue_;
  std::jthread thread_;
};

// The errno the child reported before it could exec, or 0 once exec closed the pipe.
int read_exec_error(const Fd& report) {
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    ssize_t n = ::read(report.get(), reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == sizeof error ? error : 0;
}

}  // namespace

std::expected<Child, std::string> spawn(const Command& command) {
  if (command.argv.empty() || command.argv[0].empty())
    return std::unexpected(std::string("no program to start"));

  ExecPlan plan;
  Fd parent[3], child_end[3];
  const Stdio modes[3] = {command.in, command.out, command.err};
  for (int i = 0; i < 3; ++i) {
    plan.modes[i] = modes[i];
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
    plan.stdio_fds[i] = child_end[i].get();
  }
  for (auto [ours, theirs] : command.pass_fds) {
    if (theirs < 3)
      return std::unexpected(std::string("descriptors 0 to 2 are the standard streams"));
    plan.first_closed = std::max(plan.first_closed, theirs + 1);
  }
  plan.pass_fds = command.pass_fds;
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    plan.last_fd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  if (!command.cwd.empty()) plan.cwd = command.cwd.c_str();
  plan.new_group = command.new_process_group;
  plan.parent = ::getpid();

  plan.env = child_environment(command);
  for (auto& e : plan.env) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  plan.args = command.argv;
  for (auto& a : plan.args) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  plan.paths = exec_paths(command.argv[0]);

  Spawner* spawner = nullptr;
  try {
    spawner = &Spawner::instance();
  } catch (const std::system_error& e) {
    return std::unexpected(errno_text(e.code().value()));
  }
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  plan.report_fd = report->second.get();
  auto pid = spawner->fork_child(plan);
  // Only the child may hold the write end now, so the read below ends when it execs or exits.
  report->second.reset();
  if (!pid) return std::unexpected(errno_text(pid.error()));
  if (int error = read_exec_error(report->first); error != 0) {
    // The child never ran the program; it is reaped here.
    int status;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(errno_text(error));
  }

  Child c;
  c.pid_ = *pid;
  c.group_ = command.new_process_group;
  c.in_ = std::move(parent[0]);
  c.out_ = std::move(parent[1]);
  c.err_ = std::move(parent[2]);
  return c;
}
}  // namespace pelko::process
