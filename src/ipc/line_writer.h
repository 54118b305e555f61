#pragma once
// Lines to a file descriptor from any thread, in the order they are given, without a write per
// line: lines given while the last write is under way wait in a buffer and go out together in
// the next one, so a burst of events costs one write.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pelko::ipc {

class LineWriter {
 public:
  // `fd` stays the caller's; it must outlive the writer.
  explicit LineWriter(int fd);
  // Writes what is still waiting, then stops.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Adds `line` and a line feed; returns at once.
  void write_line(std::string_view line);
  // Returns once every line given before the call has been written (or the file refused it).
  void flush();
  // The number of writes made so far.
  std::uint64_t writes() const;

 private:
  void run(std::stop_token stop);

  const int fd_;
  mutable std::mutex mutex_;  // guards waiting_, given_, written_, writes_
  std::condition_variable_any wake_;
  std::condition_variable written_cv_;
  std::string waiting_;
  std::uint64_t given_ = 0;    // lines given
  std::uint64_t written_ = 0;  // lines written
  std::uint64_t writes_ = 0;
  std::jthread thread_;  // last, so it starts after the members it uses and stops first
};

}  // namespace pelko::ipc
