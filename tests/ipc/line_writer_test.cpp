// The line writer of pelko-ipc: lines whole and in order from many threads, a burst given while
// the reader is slow written together, and flush as the point after which all of it is out.
#include "ipc/line_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pelko::ipc {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void close_write() {
    ::close(write);
    write = -1;
  }
  // Everything until the write end is closed.
  std::string drain() const {
    std::string all;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(read, buf, sizeof buf);
      if (n <= 0) return all;
      all.append(buf, static_cast<std::size_t>(n));
    }
  }
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    EXPECT_NE(nl, std::string::npos) << "the last line lacks its line feed";
    if (nl == std::string::npos) break;
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

TEST(LineWriter, LinesFromManyThreadsStayWholeAndInTheirOrder) {
  Pipe pipe;
  std::string all;
  std::thread reader([&] { all = pipe.drain(); });
  constexpr int kThreads = 4;
  constexpr int kLines = 5000;
  {
    LineWriter writer(pipe.write);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        // Lines long enough that a torn one would show.
        for (int i = 0; i < kLines; ++i)
          writer.write_line(std::to_string(t) + ":" + std::to_string(i) + ":" +
                            std::string(static_cast<std::size_t>(i % 300), 'x'));
      });
    }
    for (auto& th : threads) th.join();
  }
  pipe.close_write();
  reader.join();
  std::vector<int> next(kThreads, 0);
  auto lines = split_lines(all);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    auto a = line.find(':');
    auto b = line.find(':', a + 1);
    ASSERT_NE(b, std::string::npos) << line;
    int t = std::stoi(line.substr(0, a));
    int i = std::stoi(line.substr(a + 1, b - a - 1));
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++) << "thread " << t;
    EXPECT_EQ(line.size() - b - 1, static_cast<std::size_t>(i % 300)) << line;
  }
}

TEST(LineWriter, ABurstGivenWhileAWriteWaitsGoesOutInOneWrite) {
  Pipe pipe;
  // A pipe of one page, filled by the first line, so the writer waits on it until the reader
  // starts; the burst given meanwhile goes out in the write after.
  ASSERT_GE(::fcntl(pipe.write, F_SETPIPE_SZ, 4096), 4096);
  LineWriter writer(pipe.write);
  const std::string big(64 * 1024, 'b');
  writer.write_line(big);
  for (int i = 0; i < 1000; ++i) writer.write_line("line " + std::to_string(i));
  std::string all;
  std::thread reader([&] { all = pipe.drain(); });
  writer.flush();
  EXPECT_LE(writer.writes(), 2u);
  // flush returned only once everything was written: the reader has all of it at the close.
  pipe.close_write();
  reader.join();
  auto lines = split_lines(all);
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines[0], big);
  EXPECT_EQ(lines[1], "line 0");
  EXPECT_EQ(lines[1000], "line 999");
}

TEST(LineWriter, AFileThatRefusesWritesDropsTheLinesWithoutHanging) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    LineWriter writer(fd);
    writer.write_line("nobody takes this");
    writer.flush();
    EXPECT_EQ(writer.writes(), 1u);
    writer.write_line("nor this");
  }
  ::close(fd);
}

}  // namespace
}  // namespace pelko::ipc
