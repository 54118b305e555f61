// What outlives this program otherwise: the run's token, the watcher that ends every process
// carrying it once the program is gone, and the program's own arguments.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/process.h"

namespace pelko::process {

namespace {

// This run's token once `watch_descendants` made it; never freed.
std::atomic<const std::string*> run_token_text{nullptr};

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
  const std::string all = files::read_file("/proc/self/cmdline").value_or("");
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

}  // namespace pelko::process
