/*
 * Feeds a child program's standard input and drains its standard error. Both loops own their
 * descriptor through fd::Fd, so each way out closes it, and both retry a call that a signal
 * interrupted.
 */
#include "agent/agent_streams.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/process.h"
#include "platform/text.h"

namespace pelko::agent {

void write_agent_prompt(int stdin_fd, std::string_view prompt) {
  fd::Fd fd(stdin_fd);
  if (fd.get() < 0) return;
  process::SigpipeBlock block;
  std::size_t done = 0;
  while (done < prompt.size()) {
    ssize_t n = ::write(fd.get(), prompt.data() + done, prompt.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A write to a pipe may take fewer bytes than offered, so the next round continues from here.
    done += static_cast<std::size_t>(n);
  }
}

std::string collect_agent_stderr(int stderr_fd) {
  fd::Fd fd(stderr_fd);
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
  // The cut counts characters, so it cannot split a UTF-8 sequence: of 2500 characters, the first
  // 500 are skipped.
  if (chars > kStderrTailChars) trimmed = text::char_slice(trimmed, chars - kStderrTailChars);
  return std::string(trimmed);
}

}  // namespace pelko::agent
