#include "ipc/line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace pelko::ipc {

namespace {

constexpr auto kGather = std::chrono::microseconds(200);
constexpr std::size_t kEnough = 256 * 1024;

// Writes all of `bytes`; a file that refuses them drops the rest, as a closed stdout would.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LineWriter::LineWriter(int fd) : fd_(fd), thread_([this](std::stop_token stop) { run(stop); }) {}

LineWriter::~LineWriter() {
  flush();
  thread_.request_stop();
}

void LineWriter::write_line(std::string_view line) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    const std::size_t before = waiting_.size();
    waiting_.append(line);
    waiting_.push_back('\n');
    ++given_;
    // The writer waits for an empty buffer to fill, and then for enough to gather.
    wake = before == 0 || (before < kEnough && waiting_.size() >= kEnough);
  }
  if (wake) wake_.notify_one();
}

void LineWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = given_;
  written_cv_.wait(lock, [&] { return written_ >= target; });
}

std::uint64_t LineWriter::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void LineWriter::run(std::stop_token stop) {
  std::string out;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, stop, [this] { return !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopped with nothing left
    // Lines come in bursts (the events of one committed batch, one after the other): the rest of
    // the burst is given a moment to join the first line, so that all of it goes in one write.
    if (waiting_.size() < kEnough) {
      wake_.wait_for(lock, stop, kGather, [this] { return waiting_.size() >= kEnough; });
    }
    out.swap(waiting_);
    const std::uint64_t lines = given_;
    lock.unlock();
    write_all(fd_, out);
    out.clear();
    lock.lock();
    written_ = lines;
    ++writes_;
    written_cv_.notify_all();
  }
}

}  // namespace pelko::ipc
