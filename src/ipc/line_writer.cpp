#include "ipc/line_writer.h"

#include <unistd.h>

#include <cerrno>

namespace pelko::ipc {

namespace {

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
  {
    std::lock_guard lock(mutex_);
    waiting_.append(line);
    waiting_.push_back('\n');
    ++given_;
  }
  wake_.notify_one();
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
