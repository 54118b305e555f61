/*
 * Runs the agent's stream helpers against real pipes: a prompt goes in at one end while the test
 * reads the other, and stderr text comes back trimmed to its tail. Payloads larger than a pipe
 * holds are written from a second thread, because a blocked write waits until the test's own
 * thread reads.
 */
#include "agent/agent_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace pelko::agent {
namespace {

TEST(StderrTail, TrimsDecodesAndKeepsTheLastCharacters) {
  EXPECT_EQ(stderr_tail(""), "");
  EXPECT_EQ(stderr_tail(" \n\t \n"), "");
  EXPECT_EQ(stderr_tail("  warning: x\n"), "warning: x");
  EXPECT_EQ(stderr_tail("bad \xff byte"), "bad \uFFFD byte");
  std::string exact;
  for (int i = 0; i < 2000; ++i) exact += "é";
  EXPECT_EQ(stderr_tail(exact), exact);
  EXPECT_EQ(stderr_tail("ab" + exact + "\n"), exact);
  // One a, 1999 two-byte characters and a final ü make 2001 characters, so just the a is dropped.
  EXPECT_EQ(stderr_tail("a" + exact.substr(2) + "ü"), exact.substr(2) + "ü");
}

TEST(AgentStreams, PromptIsWrittenWholeThenClosed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Bigger than a pipe's buffer, so the writer must wait for the reader.
  std::string prompt(300000, 'x');
  prompt += "end";
  std::thread writer([&] { write_agent_prompt(fds[1], prompt); });
  std::string got;
  char buf[4096];
  // The loop ends when read returns 0, which needs write_agent_prompt to have closed the write
  // end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(got, prompt);
}

TEST(AgentStreams, WritingToAGoneProgramIsDroppedQuietly) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  write_agent_prompt(fds[1], "nobody reads this");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);  // closed
  write_agent_prompt(-1, "no pipe");
}

TEST(AgentStreams, EmptyPromptClosesAtOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  write_agent_prompt(fds[1], "");
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), 0);
  ::close(fds[0]);
}

TEST(AgentStreams, StderrIsReadToItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::string text = "\n" + std::string(100000, 'e') + " last words \n";
    ::write(fds[1], text.data(), text.size());
    ::close(fds[1]);
  });
  std::string tail = collect_agent_stderr(fds[0]);
  writer.join();
  // After trimming, the 2000 kept characters are 1989 e's and the 11 of " last words".
  EXPECT_EQ(tail.size(), 2000u);
  EXPECT_TRUE(tail.ends_with("eee last words"));
  EXPECT_EQ(collect_agent_stderr(-1), "");
}

}  // namespace
}  // namespace pelko::agent
