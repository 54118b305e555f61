// Running a command to its end, and the watch on a group that has stalled.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "platform/files.h"
#include "platform/proc_files.h"
#include "platform/process.h"

namespace pelko::process {

using fd::errno_text;
using fd::Fd;

namespace {

// The bytes read and written (rchar, wchar of /proc/<pid>/io) and the processor ticks (fields 14
// and 15 of /proc/<pid>/stat) of one process; none when either cannot be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> proc_work(pid_t pid) {
  std::string io = files::read_file("/proc/" + std::to_string(pid) + "/io").value_or("");
  std::uint64_t bytes = 0;
  int found = 0;
  std::istringstream lines(io);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("rchar:") && !line.starts_with("wchar:")) continue;
    try {
      // Skips the six characters of the label; `stoull` passes over the blanks before the number.
      bytes += std::stoull(line.substr(6));
      ++found;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // Both counters are needed. An unreadable file gives empty text and zero found, which `sample`
  // turns into an opaque, hence busy, group.
  if (found != 2) return std::nullopt;
  auto fields = proc::stat_fields(pid);
  if (!fields) return std::nullopt;
  std::uint64_t ticks = 0;
  // The list starts at field 3, so fields 14 and 15 sit at indexes 11 and 12.
  for (std::size_t n = 14; n <= 15 && n - 3 < fields->size(); ++n) {
    try {
      ticks += std::stoull((*fields)[n - 3]);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::pair{bytes, ticks};
}

}  // namespace

// `sample` already reads `pgid_` here, so that member must stay declared before `last_`; this
// first sample is what the first comparison is made against.
StallWatch::StallWatch(pid_t pgid, std::chrono::milliseconds limit)
    : pgid_(pgid),
      limit_(limit),
      last_(sample()),
      quiet_since_(std::chrono::steady_clock::now()),
      sampled_(quiet_since_) {}

std::chrono::milliseconds StallWatch::interval() const {
  // A limit of 2000 ms gives 500, 20000 gives 1000 and 20 gives 10. The lower bound keeps `run`
  // from polling with a zero timeout.
  return std::clamp(limit_ / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
}

StallWatch::Sample StallWatch::sample() const {
  Sample total;
  for (const pid_t pid : proc::pids()) {
    auto stat = proc::stat_of(pid);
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
  // Replaced on every sample, so processor time is judged between neighbouring samples and slow
  // use does not add up to work.
  last_ = next;
  if (worked) quiet_since_ = now;
  // With a limit of 2000 ms and samples every 500, an idle group is reported at the fourth sample;
  // any work on the way restarts the count.
  return now - quiet_since_ >= limit_;
}

// One thread serves all three pipes through `poll`, so neither side can block for good on a full
// pipe while the other waits. An early error return drops `child`, which kills and reaps it.
std::expected<Output, std::string> run(const Command& command, std::string_view input,
                                       std::chrono::milliseconds stall_limit) {
  auto child = spawn(command);
  if (!child) return std::unexpected(child.error());
  std::optional<StallWatch> watch;
  // The watch finds processes by group id, which equals the child's pid only when it leads its own
  // group.
  if (stall_limit.count() > 0 && child->has_group()) watch.emplace(child->pid(), stall_limit);

  Output output;
  SigpipeBlock sigpipe;
  std::size_t written = 0;
  Fd& in = child->stdin_pipe();
  // With nothing to write, closing at once gives the child its end of input.
  if (in && input.empty()) in.reset();
  // Writable means only that some room is left; a blocking write of a large input could hang while
  // the child waits for its output to be read.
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
    // Each stream is closed at its end or on an error, so none left means the exchange is over.
    if (n == 0) break;
    const int wait = watch ? static_cast<int>(watch->interval().count()) : -1;
    const int ready = ::poll(fds, n, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    // Asked before the timeout check, since a silent group shows itself through timeouts. Output
    // read so far is kept.
    if (watch && watch->stalled()) {
      output.stalled = true;
      child->signal(SIGKILL);
      break;
    }
    if (ready == 0) continue;
    auto drain = [&](int idx, Fd& fd, std::string& into) {
      // A hang-up must be read too: data may remain, and only the final zero-byte read closes the
      // stream, without which `poll` would return at once forever.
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
      // A child that stops reading early (EPIPE) just ends the input and is no error of the run.
      // After a partial write the next round goes on from `written`.
      if ((put < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) in.reset();
    }
  }
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  output.status = *status;
  return output;
}

SigpipeBlock::SigpipeBlock() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // Noted before blocking, so the destructor can tell an older SIGPIPE from one raised by the
  // writes.
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
}

SigpipeBlock::~SigpipeBlock() {
  if (!was_pending_) {
    timespec zero{};
    // The zero timeout takes a pending signal without waiting. This must precede restoring the
    // mask, which would otherwise deliver it.
    while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace pelko::process
