// Scans of /proc while processes come and go around them.
#include "support/procfs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace pelko::testing::proc {
namespace {

// A child that sleeps with a marker on its command line, ended and reaped with the test.
struct Sleeper {
  explicit Sleeper(const char* seconds) {
    pid = ::fork();
    if (pid == 0) {
      ::execlp("sleep", "sleep", seconds, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Sleeper() { end(); }
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  pid_t pid = -1;
};

// Whether the process comes to hold `marker` on its command line (once it has run exec).
bool comes_to_hold(pid_t pid, const std::string& marker) {
  return wait_for(std::chrono::seconds(10), [&] {
    auto line = read(pid, "cmdline");
    return line && line->find(marker) != std::string::npos;
  });
}

TEST(ProcScan, ProcessesThatLeaveDuringTheScanReadAsAbsentAndTheOthersAreFound) {
  Sleeper steady("31.4159");
  ASSERT_GT(steady.pid, 0);
  ASSERT_TRUE(comes_to_hold(steady.pid, "31.4159"));
  // Children that start and end without pause, so that some leave while a scan reads them
  // (their files then fail with "No such process").
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int t = 0; t < 3; ++t) {
    churn.emplace_back([&] {
      while (!stop) {
        pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        if (child > 0) ::waitpid(child, nullptr, 0);
      }
    });
  }
  int scans = 0;
  bool always_found = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  try {
    while (std::chrono::steady_clock::now() < end) {
      auto holding = with_command_line_holding("31.4159");
      always_found = always_found && std::ranges::count(holding, steady.pid) == 1;
      auto tree = descendants(::getpid(), parents());
      always_found = always_found && std::ranges::count(tree, steady.pid) == 1;
      ++scans;
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << "a scan threw: " << e.what();
  }
  stop = true;
  for (auto& t : churn) t.join();
  EXPECT_GT(scans, 0);
  EXPECT_TRUE(always_found);
}

TEST(ProcScan, AProcessIsRunningThenAZombieThenGone) {
  auto self = stat(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->ppid, ::getppid());
  EXPECT_EQ(self->pgrp, ::getpgrp());
  EXPECT_TRUE(running(::getpid()));
  EXPECT_GE(thread_count(), 1u);

  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Ended but not reaped: a zombie, which does not run.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  auto zombie = stat(child);
  ASSERT_TRUE(zombie);
  EXPECT_EQ(zombie->state, 'Z');
  EXPECT_EQ(zombie->ppid, ::getpid());
  EXPECT_FALSE(running(child));
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(stat(child));
  EXPECT_FALSE(read(child, "cmdline"));
  EXPECT_FALSE(running(child));
}

TEST(ProcScan, ReadsTheFiguresOfStatusLines) {
  const std::string status = "Name:\tsleep\nPPid:\t42\nVmRSS:\t  1234 kB\nPss_Anon:  7 kB\n";
  const std::pair<const char*, long> cases[] = {
      {"PPid", 42}, {"VmRSS", 1234}, {"Pss_Anon", 7}, {"Pss", 0}, {"Missing", 0}};
  for (const auto& [key, want] : cases) EXPECT_EQ(field(status, key), want) << key;
}

}  // namespace
}  // namespace pelko::testing::proc
