#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace pelko::process {
namespace {

std::string read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(in, s);
  return s;
}

Command sh(std::string script) {
  return Command{.argv = {"/bin/sh", "-c", std::move(script)}};
}

TEST(Process, CapturesBothStreamsAndExitCode) {
  auto out = run(sh("printf 'out'; printf 'err' >&2; exit 3"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "out");
  EXPECT_EQ(out->err, "err");
  EXPECT_TRUE(out->status.exited);
  EXPECT_EQ(out->status.code, 3);
  EXPECT_FALSE(out->status.success());
}

TEST(Process, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  Command c{.argv = {"printf", "%s|", "a b", "$HOME", "*", "'q'"}};
  auto out = run(c);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "a b|$HOME|*|'q'|");
}

TEST(Process, WritesInputAndReadsLargeOutputWithoutDeadlock) {
  // More than a pipe buffer each way: the child echoes while we are still writing.
  std::string input(1 << 20, 'x');
  auto out = run(Command{.argv = {"cat"}, .in = Stdio::Pipe}, input);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out.size(), input.size());
  EXPECT_TRUE(out->status.success());
}

TEST(Process, InputToAChildThatDoesNotReadItFailsQuietly) {
  std::string input(1 << 20, 'x');
  auto out =
      run(Command{.argv = {"/bin/sh", "-c", "exec 0<&-; echo done"}, .in = Stdio::Pipe}, input);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "done\n");
}

TEST(Process, StdinIsTheNullDeviceByDefault) {
  auto out = run(sh("cat; echo end"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "end\n");
}

TEST(Process, WorkingFolderAndEnvironment) {
  auto dir = std::filesystem::temp_directory_path();
  ::setenv("PELKO_PROCESS_TEST_DROP", "1", 1);
  ::setenv("PELKO_PROCESS_TEST_KEEP", "kept", 1);
  Command c = sh("pwd; echo \"${PELKO_PROCESS_TEST_DROP-unset} $PELKO_PROCESS_TEST_KEEP $EXTRA\"");
  c.cwd = dir;
  c.env_remove = {"PELKO_PROCESS_TEST_DROP"};
  c.env_set = {{"EXTRA", "x=y"}, {"PELKO_PROCESS_TEST_KEEP", "replaced"}};
  auto out = run(c);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, std::filesystem::canonical(dir).string() + "\nunset replaced x=y\n");
}

TEST(Process, StartFailuresAreTheSystemsText) {
  auto missing = run(Command{.argv = {"pelko-no-such-program-here"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  Command c{.argv = {"true"}, .cwd = "/nonexistent/pelko-folder"};
  auto no_dir = run(c);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "No such file or directory");
}

TEST(Process, ChildLeadsItsOwnProcessGroup) {
  // Field 5 of /proc/<pid>/stat is the process group.
  auto child = spawn(sh("cut -d' ' -f5 /proc/$$/stat"));
  ASSERT_TRUE(child) << child.error();
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(child->stdout_pipe().get(), buf, sizeof buf)) > 0) out.append(buf, n);
  pid_t pid = child->pid();
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(std::stol(out), pid);
  EXPECT_NE(::getpgrp(), pid);
}

// Whether the process is gone or only a zombie, waiting at most a few seconds for it to end.
bool ends(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::string stat = read_stat(pid);
    if (stat.empty()) return true;
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
      return true;
    ::usleep(10000);
  }
  return false;
}

TEST(Process, SignalReachesTheWholeGroup) {
  // The shell starts a grandchild; signalling the group ends both.
  auto child = spawn(sh("sleep 30 & echo $!; wait"));
  ASSERT_TRUE(child) << child.error();
  std::string line;
  char c;
  while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
  pid_t grandchild = std::stoi(line);
  EXPECT_TRUE(child->signal(SIGTERM));
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_TRUE(ends(grandchild));
}

TEST(Process, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    auto child = spawn(sh("sleep 30"));
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(Process, AssigningOverAChildEndsTheOldOne) {
  auto first = spawn(sh("sleep 30"));
  ASSERT_TRUE(first) << first.error();
  pid_t old = first->pid();
  auto second = spawn(sh("exit 4"));
  ASSERT_TRUE(second) << second.error();
  *first = std::move(*second);
  EXPECT_NE(::kill(old, 0), 0);
  auto status = first->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 4);
}

TEST(Process, OnlyTheGivenDescriptorsReachTheChild) {
  // A descriptor of ours that is not close-on-exec still stays out of the child.
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  ASSERT_EQ(::dup2(opened, 50), 50);
  ::close(opened);
  int passed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  Command c = sh("ls /proc/self/fd");
  c.pass_fds = {{passed, 7}};
  auto out = run(c);
  ::close(50);
  ::close(passed);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out.find("50\n"), std::string::npos) << out->out;
  EXPECT_NE(out->out.find("7\n"), std::string::npos) << out->out;
}

}  // namespace
}  // namespace pelko::process
