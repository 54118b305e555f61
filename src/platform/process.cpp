#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/json.h"
#include "platform/uuid.h"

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

// This run's token once `watch_descendants` made it; never freed.
std::atomic<const std::string*> run_token_text{nullptr};

// The tokens of the programs above this one, then this run's.
std::optional<std::string> run_tokens_entry() {
  const std::string* token = run_token_text.load();
  if (!token) return std::nullopt;
  std::string entry = std::string(kRunTokensVariable) + "=";
  if (const char* above = std::getenv(kRunTokensVariable); above && *above)
    entry += std::string(above) + ":";
  return entry + *token;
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

std::expected<Output, std::string> run(const Command& command, std::string_view input,
                                       std::chrono::milliseconds stall_limit) {
  auto child = spawn(command);
  if (!child) return std::unexpected(child.error());
  std::optional<StallWatch> watch;
  if (stall_limit.count() > 0 && child->has_group()) watch.emplace(child->pid(), stall_limit);

  Output output;
  SigpipeBlock sigpipe;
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
    const int wait = watch ? static_cast<int>(watch->interval().count()) : -1;
    const int ready = ::poll(fds, n, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (watch && watch->stalled()) {
      output.stalled = true;
      child->signal(SIGKILL);
      break;
    }
    if (ready == 0) continue;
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

namespace {

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string boot_id() {
  std::string id = read_whole("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

struct ProcStat {
  char state = '?';
  pid_t pgid = 0;
  std::uint64_t start = 0;
};

// The process group (field 5) and start time (field 22) of /proc/<pid>/stat; the fields are
// counted after the command name's closing parenthesis, since the name may hold spaces.
std::optional<ProcStat> proc_stat(pid_t pid) {
  std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  ProcStat out;
  for (int n = 3; n <= 22 && fields >> field; ++n) {
    try {
      if (n == 3) out.state = field.empty() ? '?' : field.front();
      if (n == 5) out.pgid = static_cast<pid_t>(std::stol(field));
      if (n == 22) {
        out.start = std::stoull(field);
        return out;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Whether the ":"-separated list holds the token.
bool lists_token(std::string_view list, std::string_view token) {
  for (;;) {
    auto colon = list.find(':');
    if (list.substr(0, colon) == token) return true;
    if (colon == std::string_view::npos) return false;
    list.remove_prefix(colon + 1);
  }
}

// A group's token in kGroupTokenVariable; a run's (group 0) in the list of kRunTokensVariable.
bool carries_token(pid_t pid, pid_t pgid, const std::string& token) {
  std::string env = read_whole("/proc/" + std::to_string(pid) + "/environ");
  if (pgid != 0) {
    const std::string entry = std::string(kGroupTokenVariable) + "=" + token;
    return (std::string(1, '\0') + env + std::string(1, '\0'))
               .find(std::string(1, '\0') + entry + std::string(1, '\0')) != std::string::npos;
  }
  const std::string name = std::string(kRunTokensVariable) + "=";
  std::string_view rest(env);
  while (!rest.empty()) {
    auto end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    if (entry.starts_with(name) && lists_token(entry.substr(name.size()), token)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

std::optional<GroupRecord> read_group_record(const std::filesystem::path& file) {
  auto json = parse_json(read_whole(file));
  if (!json || !json->is_object()) return std::nullopt;
  try {
    GroupRecord r;
    r.boot_id = json->at("boot_id").get<std::string>();
    r.owner_pid = json->at("owner_pid").get<pid_t>();
    r.owner_start = json->at("owner_start").get<std::uint64_t>();
    r.pgid = json->at("pgid").get<pid_t>();
    r.token = json->at("token").get<std::string>();
    if (r.pgid < 0 || r.pgid == 1 || r.token.empty()) return std::nullopt;
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool owner_runs(const GroupRecord& r) {
  if (r.owner_pid <= 0) return false;
  auto stat = proc_stat(r.owner_pid);
  return stat && stat->start == r.owner_start && stat->state != 'Z' && stat->state != 'X';
}

// SIGKILL to `pid` when it is in `pgid` and carries `token`. The pidfd is opened first, so the
// checks and the signal concern one process even if the pid is reused meanwhile. (The calls go
// through syscall: the glibc header lacks C linkage.)
bool kill_if_ours(pid_t pid, pid_t pgid, const std::string& token) {
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd && errno != ENOSYS) return false;
  auto stat = proc_stat(pid);
  if (!stat || (pgid != 0 && stat->pgid != pgid) || !carries_token(pid, pgid, token)) return false;
  if (pidfd) return ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0;
  return ::kill(pid, SIGKILL) == 0;
}

// The bytes read and written (rchar, wchar of /proc/<pid>/io) and the processor ticks (fields 14
// and 15 of /proc/<pid>/stat) of one process; none when either cannot be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> proc_work(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::string io = read_whole(base + "/io");
  std::uint64_t bytes = 0;
  int found = 0;
  std::istringstream lines(io);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("rchar:") && !line.starts_with("wchar:")) continue;
    try {
      bytes += std::stoull(line.substr(6));
      ++found;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (found != 2) return std::nullopt;
  std::string stat = read_whole(base + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  std::uint64_t ticks = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n < 14) continue;
    try {
      ticks += std::stoull(field);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::pair{bytes, ticks};
}

}  // namespace

StallWatch::StallWatch(pid_t pgid, std::chrono::milliseconds limit)
    : pgid_(pgid),
      limit_(limit),
      last_(sample()),
      quiet_since_(std::chrono::steady_clock::now()),
      sampled_(quiet_since_) {}

std::chrono::milliseconds StallWatch::interval() const {
  return std::clamp(limit_ / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
}

StallWatch::Sample StallWatch::sample() const {
  Sample total;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    auto stat = proc_stat(pid);
    // A process that left meanwhile simply is not counted.
    if (!stat || stat->pgid != pgid_ || stat->state == 'Z') continue;
    auto work = proc_work(pid);
    if (!work) {
      total.opaque = true;
      continue;
    }
    total.bytes += work->first;
    total.ticks += work->second;
  }
  return total;
}

bool StallWatch::stalled() {
  const auto now = std::chrono::steady_clock::now();
  // Sampled once an interval, however often it is asked.
  if (now - sampled_ < interval()) return false;
  sampled_ = now;
  Sample next = sample();
  // A tick is 10 ms: ten of them between samples is work, fewer is a program that only waits.
  const bool worked = next.opaque || next.bytes != last_.bytes || next.ticks > last_.ticks + 10 ||
                      next.ticks < last_.ticks;
  last_ = next;
  if (worked) quiet_since_ = now;
  return now - quiet_since_ >= limit_;
}

std::string new_group_token() {
  return new_uuid_v4();
}

GroupRecord own_group_record(pid_t pgid, std::string token) {
  GroupRecord r;
  r.boot_id = boot_id();
  r.owner_pid = ::getpid();
  if (auto stat = proc_stat(r.owner_pid)) r.owner_start = stat->start;
  r.pgid = pgid;
  r.token = std::move(token);
  return r;
}

GroupRecordFile::~GroupRecordFile() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::expected<GroupRecordFile, std::string> write_group_record(const std::filesystem::path& folder,
                                                               const GroupRecord& record) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(errno_text(errno));
  OJson json;
  json["boot_id"] = record.boot_id;
  json["owner_pid"] = record.owner_pid;
  json["owner_start"] = record.owner_start;
  json["pgid"] = record.pgid;
  json["token"] = record.token;
  const std::string text = dump(json) + "\n";
  // The token is ours (a UUID), so it makes a safe file name.
  std::filesystem::path path = folder / (record.token + ".json");
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(errno_text(errno));
  GroupRecordFile owner(path);
  if (!write_all(file.get(), text)) return std::unexpected(errno_text(errno));
  if (!file.close()) return std::unexpected(errno_text(errno));
  return owner;
}

std::size_t end_left_groups(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator records(folder, ec);
  if (ec) return 0;
  const std::string boot = boot_id();
  // Tokens by group, of the records whose owner is gone; those records go once signalled.
  std::multimap<pid_t, std::string> left;
  std::vector<std::filesystem::path> done;
  for (const auto& entry : records) {
    if (entry.path().extension() != ".json") continue;
    auto record = read_group_record(entry.path());
    if (record && record->boot_id == boot && owner_runs(*record)) continue;
    if (record && record->boot_id == boot) left.emplace(record->pgid, record->token);
    done.push_back(entry.path());
  }
  std::size_t signalled = 0;
  if (!left.empty()) {
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = proc.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      auto stat = proc_stat(pid);
      if (!stat) continue;
      bool hit = false;
      for (pid_t group : {stat->pgid, pid_t{0}}) {
        auto [first, last] = left.equal_range(group);
        for (auto it = first; it != last && !hit; ++it)
          hit = kill_if_ours(pid, it->first, it->second);
        if (hit || stat->pgid == 0) break;
      }
      if (hit) ++signalled;
    }
  }
  for (const auto& path : done) std::filesystem::remove(path, ec);
  return signalled;
}

namespace {

// The watcher, between its fork and its end: raw system calls on buffers of its own only.
namespace watcher {

constexpr std::size_t kMaxToken = 64;

// Whether the environment read from `fd` has an entry kRunTokensVariable=<list> whose list holds
// `token`; read in pieces, so an environment of any size costs no more than the buffer.
bool environ_lists(int fd, const char* token, std::size_t token_len) {
  static const char kName[] = "PELKO_RUN_TOKENS=";
  constexpr std::size_t kNameLen = sizeof kName - 1;
  static_assert(sizeof kName - 1 == std::char_traits<char>::length(kRunTokensVariable) + 1);
  char buf[4096];
  std::size_t matched = 0;  // bytes of kName matched at the start of the entry
  bool skipping = false;    // the entry is another variable
  bool in_value = false;
  std::size_t element = 0;  // bytes of the current list element matched against the token
  bool element_ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (in_value) {
        if (c == ':' || c == '\0') {
          if (element_ok && element == token_len) return true;
          element = 0;
          element_ok = true;
          if (c == '\0') in_value = false, matched = 0;
          continue;
        }
        if (element < token_len && c == token[element]) {
          ++element;
        } else {
          element_ok = false;
        }
        continue;
      }
      if (c == '\0') {
        matched = 0;
        skipping = false;
        continue;
      }
      if (skipping) continue;
      if (c == kName[matched]) {
        if (++matched == kNameLen) in_value = true, element = 0, element_ok = true;
      } else {
        skipping = true;
      }
    }
  }
  return in_value && element_ok && element == token_len;
}

// One pass over /proc: SIGKILL to every process that lists the token. The number signalled.
int kill_pass(const char* token, std::size_t token_len, pid_t self) {
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  int signalled = 0;
  alignas(8) char entries[8192];
  for (;;) {
    long got = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      struct Entry {
        std::uint64_t ino;
        std::int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* e = reinterpret_cast<const Entry*>(entries + at);
      at += e->reclen;
      pid_t pid = 0;
      bool number = e->name[0] != '\0';
      for (const char* c = e->name; *c && number; ++c) {
        number = *c >= '0' && *c <= '9';
        pid = pid * 10 + (*c - '0');
      }
      if (!number || pid == self) continue;
      // The pidfd first: the environment read below and the signal then concern one process.
      int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (pidfd < 0) continue;
      char path[48] = "/proc/";
      std::size_t len = 6;
      for (const char* c = e->name; *c && len < 30; ++c) path[len++] = *c;
      const char tail[] = "/environ";
      for (std::size_t i = 0; i < sizeof tail; ++i) path[len + i] = tail[i];
      int env = ::open(path, O_RDONLY | O_CLOEXEC);
      if (env >= 0) {
        if (environ_lists(env, token, token_len) &&
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0)
          ++signalled;
        ::close(env);
      }
      ::close(pidfd);
    }
  }
  ::close(proc);
  return signalled;
}

[[noreturn]] void run(int wake, const char* token, std::size_t token_len) {
  sigset_t all;
  ::sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  ::prctl(PR_SET_NAME, "pelko-watch", 0, 0, 0);
  // A session of its own: what ends the program's group or session does not end the watcher.
  ::setsid();
  // Nothing of ours stays open: the pipe's read end becomes 3, the streams the null device.
  if (wake != 3 && ::dup2(wake, 3) != 3) ::_exit(1);
  ::close_range(4, ~0u, 0);
  int null = ::open("/dev/null", O_RDWR);
  for (int i = 0; i < 3 && null >= 0; ++i) ::dup2(null, i);
  if (null > 3) ::close(null);
  // Holds no folder of ours in use either.
  (void)!::chdir("/");
  // Every holder of the write end is gone once this process has left (its threads included).
  for (;;) {
    char byte;
    ssize_t n = ::read(3, &byte, 1);
    if (n == 0) break;
    if (n < 0 && errno != EINTR) ::_exit(1);
  }
  const pid_t self = ::getpid();
  for (int pass = 0; pass < 100 && kill_pass(token, token_len, self) > 0; ++pass) {
  }
  ::_exit(0);
}

}  // namespace watcher

}  // namespace

bool watch_descendants() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return false;
  auto* token = new std::string(new_group_token());
  if (token->empty() || token->size() > watcher::kMaxToken) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // The token is copied before the fork: the watcher reads nothing that another thread may change.
  char copy[watcher::kMaxToken + 1] = {};
  token->copy(copy, token->size());
  const std::size_t len = token->size();
  // _Fork runs no fork handlers: the watcher makes async-signal-safe calls only.
  pid_t pid = ::_Fork();
  if (pid == 0) {
    ::close(fds[1]);
    watcher::run(fds[0], copy, len);
  }
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    run_token_text.store(token);
    return false;
  }
  // The write end stays open, close-on-exec, for the rest of this process.
  run_token_text.store(token);
  return true;
}

std::string run_token() {
  const std::string* token = run_token_text.load();
  return token ? *token : std::string();
}

void record_run_token(const std::filesystem::path& folder) {
  const std::string token = run_token();
  if (token.empty() || folder.empty()) return;
  auto written = write_group_record(folder, own_group_record(0, token));
  // The record goes with the process: the next start finds its owner gone and removes it.
  if (written) new GroupRecordFile(std::move(*written));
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
  if (!was_pending_) {
    timespec zero{};
    while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace pelko::process
