#include "agent/agent_streams.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/text.h"

namespace pelko::agent {

namespace {

class FdOwner {
 public:
  explicit FdOwner(int fd) : fd_(fd) {}
  FdOwner(const FdOwner&) = delete;
  FdOwner& operator=(const FdOwner&) = delete;
  ~FdOwner() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Keeps SIGPIPE from this thread while writing to a pipe whose reader may be gone, and takes
// back a SIGPIPE that the writes raised so it is never delivered later.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (raised_ && !was_pending_) {
      timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

void write_agent_prompt(int stdin_fd, std::string_view prompt) {
  FdOwner fd(stdin_fd);
  if (fd.get() < 0) return;
  SigpipeBlock block;
  std::size_t done = 0;
  while (done < prompt.size()) {
    ssize_t n = ::write(fd.get(), prompt.data() + done, prompt.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) block.raised();
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string collect_agent_stderr(int stderr_fd) {
  FdOwner fd(stderr_fd);
  if (fd.get() < 0) return {};
  std::string bytes;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return stderr_tail(bytes);
}

std::string stderr_tail(std::string_view bytes) {
  std::string text = text::utf8_lossy(bytes);
  std::string_view trimmed = text::trim(text);
  std::size_t chars = text::char_count(trimmed);
  if (chars > kStderrTailChars) trimmed = text::char_slice(trimmed, chars - kStderrTailChars);
  return std::string(trimmed);
}

}  // namespace pelko::agent
