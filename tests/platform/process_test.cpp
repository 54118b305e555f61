/*
 * Runs real programs to test starting, feeding, signalling and cleaning up children. For cases
 * where the parent itself must die, the test binary starts itself again with a variable set, and a
 * static initializer turns that copy into a helper before any test runs. The pids of further
 * processes travel back through pipes, and alive and ends check what became of them. The
 * LeftGroups tests write records of process groups and let end_left_groups sweep up what gone
 * owners left behind.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "support/procfs.h"
#include "support/wait.h"

namespace pelko::process {
namespace {

namespace fs = std::filesystem;

// The test binary started again with PELKO_DEATH_HELPER set is a helper process: from a thread
// that ends at once it starts `sleep 300`, writes the sleeper's pid to standard output and
// waits to be killed.
[[maybe_unused]] const bool kDeathHelper = [] {
  // In a normal run the variable is unset and the initializer returns at once.
  if (!std::getenv("PELKO_DEATH_HELPER")) return false;
  pid_t sleeper = -1;
  // Joined before the pid is used, so the thread that started the sleeper is gone by the time it
  // is reported.
  std::thread([&] {
    auto child = spawn(Command{.argv = {"sleep", "300"}, .out = Stdio::Null, .err = Stdio::Null});
    // Gives up ownership: a Child that is dropped kills its process, and the sleeper has to
    // outlive this one.
    if (child) sleeper = child->release();
  }).join();
  // A failed start leaves -1 here, which the reading test refuses.
  std::string line = std::to_string(sleeper) + "\n";
  (void)fd::write_all(1, line);
  for (;;) ::pause();
}();

// With PELKO_WATCH_HELPER set it watches its descendants, then starts a shell that leaves a job in
// its group and one in a session of its own, prints the shell's view of the run tokens and the
// three pids, and waits to be killed.
[[maybe_unused]] const bool kWatchHelper = [] {
  if (!std::getenv("PELKO_WATCH_HELPER")) return false;
  // Has to come before the shell starts, since the shell is to print the helper's token from its
  // environment. The exit codes 3 and 4 tell the failed steps apart.
  if (!watch_descendants()) ::_exit(3);
  // sleep 300 stays in the shell's group and setsid moves sleep 301 to a new session. The final
  // exec turns the shell into sleep 302 under the same pid, so the printed $$ stays valid.
  auto child = spawn(Command{.argv = {"/bin/sh", "-c",
                                      "sleep 300 & a=$!; setsid sleep 301 & b=$!; "
                                      "echo \"$PELKO_RUN_TOKENS\"; echo $$ $a $b; exec sleep 302"},
                             .err = Stdio::Null});
  if (!child) ::_exit(4);
  // Two lines, passed on.
  char c;
  // Counts lines instead of waiting for the end of the output, because sleepers that hold the
  // pipe's other end keep it open.
  for (int lines = 0; lines < 2 && ::read(child->stdout_pipe().get(), &c, 1) == 1;) {
    (void)fd::write_all(1, std::string_view(&c, 1));
    lines += c == '\n';
  }
  (void)child->release();
  for (;;) ::pause();
}();

// The script is a single argument to the shell; the other options keep their defaults.
Command sh(std::string script) {
  return Command{.argv = {"/bin/sh", "-c", std::move(script)}};
}

TEST(Process, CapturesBothStreamsAndExitCode) {
  // A non-zero exit is still a successful run: the error branch is not used for it, and the code
  // is in the status.
  auto out = run(sh("printf 'out'; printf 'err' >&2; exit 3"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "out");
  EXPECT_EQ(out->err, "err");
  EXPECT_TRUE(out->status.exited);
  EXPECT_EQ(out->status.code, 3);
  EXPECT_FALSE(out->status.success());
}

TEST(Process, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  // printf repeats its format for each argument, so the bars show where one ends. A shell would
  // have expanded $HOME and the star and removed the quotes.
  Command c{.argv = {"printf", "%s|", "a b", "$HOME", "*", "'q'"}};
  auto out = run(c);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "a b|$HOME|*|'q'|");
}

TEST(Process, WritesInputAndReadsLargeOutputWithoutDeadlock) {
  // More than a pipe buffer each way: the child echoes while we are still writing.
  std::string input(1 << 20, 'x');
  // Writing all the input before reading would hang: cat stops reading once its own output pipe is
  // full.
  auto out = run(Command{.argv = {"cat"}, .in = Stdio::Pipe}, input);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out.size(), input.size());
  EXPECT_TRUE(out->status.success());
}

TEST(Process, InputToAChildThatDoesNotReadItFailsQuietly) {
  std::string input(1 << 20, 'x');
  // The shell closes its input, so writing the 1 MiB meets a pipe without a reader. Neither the
  // error nor SIGPIPE may cost the test the child's output.
  auto out =
      run(Command{.argv = {"/bin/sh", "-c", "exec 0<&-; echo done"}, .in = Stdio::Pipe}, input);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "done\n");
}

TEST(Process, StdinIsTheNullDeviceByDefault) {
  // cat sees the end of its input at once; an inherited terminal would leave it waiting.
  auto out = run(sh("cat; echo end"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "end\n");
}

TEST(Process, WorkingFolderAndEnvironment) {
  auto dir = std::filesystem::temp_directory_path();
  ::setenv("PELKO_PROCESS_TEST_DROP", "1", 1);
  ::setenv("PELKO_PROCESS_TEST_KEEP", "kept", 1);
  // The form ${NAME-unset} prints "unset" only for a variable that does not exist, so removing one
  // is told apart from emptying it.
  Command c = sh("pwd; echo \"${PELKO_PROCESS_TEST_DROP-unset} $PELKO_PROCESS_TEST_KEEP $EXTRA\"");
  c.cwd = dir;
  c.env_remove = {"PELKO_PROCESS_TEST_DROP"};
  // One value holds an equals sign, which must stay part of it, and the other replaces an
  // inherited variable.
  c.env_set = {{"EXTRA", "x=y"}, {"PELKO_PROCESS_TEST_KEEP", "replaced"}};
  auto out = run(c);
  ASSERT_TRUE(out) << out.error();
  // The temporary folder may be reached through a link, so the expected path is resolved first.
  EXPECT_EQ(out->out, std::filesystem::canonical(dir).string() + "\nunset replaced x=y\n");
}

TEST(Process, StartFailuresAreTheSystemsText) {
  auto missing = run(Command{.argv = {"pelko-no-such-program-here"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  // A missing working folder gives the same text as a missing program, so the message alone does
  // not say which of them it was.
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
  // A group is named after its leader's pid, so equal numbers mean that the child leads one. The
  // check below shows that the tests are not in it and are not hit when it is signalled.
  EXPECT_EQ(std::stol(out), pid);
  EXPECT_NE(::getpgrp(), pid);
}

bool alive(pid_t pid) {
  return pelko::testing::proc::running(pid);
}

// Whether the process is gone or only a zombie, waiting a while for it to end.
bool ends(pid_t pid) {
  return pelko::testing::wait_for(std::chrono::seconds(10), [&] { return !alive(pid); });
}

// Reads single bytes so that nothing past the newline is taken and a second call gets the next
// line. At the end of the stream it returns what it has, perhaps nothing.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(Process, ChildrenEndWithTheProcessNotWithTheThreadThatStartedThem) {
  // Starts this same test binary again; the variable below makes it a helper.
  Command helper{.argv = {fs::read_symlink("/proc/self/exe").string()}};
  helper.env_set = {{"PELKO_DEATH_HELPER", "1"}};
  helper.err = Stdio::Null;
  auto started = spawn(helper);
  ASSERT_TRUE(started) << started.error();
  const pid_t sleeper = std::stoi(read_line(started->stdout_pipe().get()));
  ASSERT_GT(sleeper, 0);
  // The thread that asked for it has ended; the sleeper runs on while its program does.
  EXPECT_TRUE(
      pelko::testing::holds_for(std::chrono::milliseconds(200), [&] { return alive(sleeper); }));
  // The signal goes to the helper's group. The sleeper leads a group of its own, so its end has to
  // come from being tied to the helper.
  ASSERT_TRUE(started->signal(SIGKILL));
  ASSERT_TRUE(started->wait());
  EXPECT_TRUE(ends(sleeper));
  ::kill(sleeper, SIGKILL);
}

TEST(Process, AWatchedProgramsDescendantsEndWithItWhateverTheirGroup) {
  Command helper{.argv = {fs::read_symlink("/proc/self/exe").string()}};
  // "above" plays the token of a program higher up, to which the helper has to add its own rather
  // than replace it.
  helper.env_set = {{"PELKO_WATCH_HELPER", "1"}, {kRunTokensVariable, "above"}};
  helper.err = Stdio::Null;
  auto started = spawn(helper);
  ASSERT_TRUE(started) << started.error();
  const int out = started->stdout_pipe().get();
  // The tokens of the program above come first, then the helper's own.
  const std::string tokens = read_line(out);
  ASSERT_TRUE(tokens.starts_with("above:")) << tokens;
  // Six characters for "above:" and 36 for the helper's own token.
  EXPECT_EQ(tokens.size(), 6u + 36u) << tokens;
  std::istringstream pids(read_line(out));
  pid_t shell = 0, job = 0, own_session = 0;
  ASSERT_TRUE(pids >> shell >> job >> own_session);
  // A stranger that carries the helper's token only as a part of another one is left alone.
  Command stranger{.argv = {"sleep", "300"}, .out = Stdio::Null, .err = Stdio::Null};
  // Dropping the first six characters leaves the helper's token, and the added x makes it another
  // one, so a search for a mere substring would hit this process.
  stranger.env_set = {{kRunTokensVariable, tokens.substr(6) + "x"}};
  auto bystander = spawn(stranger);
  ASSERT_TRUE(bystander) << bystander.error();
  // All three must run before the kill, or their end later would prove nothing.
  for (pid_t p : {shell, job, own_session}) EXPECT_TRUE(alive(p)) << p;

  // The whole group, as a terminal would signal it: the watcher is not in it.
  ASSERT_TRUE(started->signal(SIGKILL));
  ASSERT_TRUE(started->wait());
  const auto killed = std::chrono::steady_clock::now();
  for (pid_t p : {shell, job, own_session}) EXPECT_TRUE(ends(p)) << p;
  // ends alone would allow ten seconds for each; this bound demands that the descendants go almost
  // at once.
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(500));
  EXPECT_TRUE(alive(bystander->pid()));
}

TEST(LeftGroups, ARunsRecordEndsEveryProcessThatListsItsTokenOnceItsOwnerIsGone) {
  const std::string token = new_group_token();
  // Starts a sleeper whose environment lists the given tokens. The returned Child has to be kept,
  // as dropping it would kill the sleeper.
  auto carry = [&](const std::string& tokens) {
    Command c{.argv = {"sleep", "300"}, .out = Stdio::Null, .err = Stdio::Null};
    c.env_set = {{kRunTokensVariable, tokens}};
    auto child = spawn(c);
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  };
  struct Case {
    std::string tokens;
    bool ends;
  };
  // Tokens are separated by colons and match only as whole entries: one in the middle of a list
  // counts, one with a character added at either end does not.
  const Case cases[] = {{token, true},
                        {"outer:" + token + ":inner", true},
                        {token + "0", false},
                        {"x" + token, false}};
  std::vector<Child> children;
  for (const auto& c : cases) children.push_back(carry(c.tokens));
  pelko::testing::TempFolder folder;
  // The owner is a zombie: it counts as gone.
  auto owner = spawn(sh("exit 0"));
  ASSERT_TRUE(owner) << owner.error();
  // Waits for the exit without reaping, so the pid stays taken by the zombie until the wait at the
  // end.
  ASSERT_TRUE(ends(owner->pid()));
  // Made with group 0, while each carrier leads a group of its own, so only the listed token can
  // lead the sweep to them.
  GroupRecord record = own_group_record(0, token);
  record.owner_pid = owner->pid();
  // The start time is field 22 of the stat line. The program name in field 2 may hold spaces or
  // brackets, so reading starts after the last closing bracket, at field 3.
  record.owner_start = std::stoull([&] {
    std::string line = pelko::testing::proc::read(owner->pid(), "stat").value_or("");
    std::istringstream f(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int n = 3; n <= 22; ++n) f >> field;
    return field;
  }());
  auto written = write_group_record(folder.path(), record);
  ASSERT_TRUE(written) << written.error();
  // The count is of processes signalled: the two sleepers that list the whole token.
  EXPECT_EQ(end_left_groups(folder.path()), 2u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].tokens);
    if (cases[i].ends) {
      EXPECT_TRUE(ends(children[i].pid()));
    } else {
      EXPECT_TRUE(alive(children[i].pid()));
    }
  }
  // A record that has been dealt with is removed.
  EXPECT_TRUE(fs::is_empty(folder.path()));
  (void)owner->wait();
}

TEST(StallWatch, EndsAGroupThatDoesNothingButNotOneThatWorksSlowly) {
  struct Case {
    const char* name;
    std::string script;
    bool stalled;
  };
  // The third script works for about 0.8 s, twice the limit of 400 ms, but never pauses that long,
  // so it is the silence that counts and not the total time.
  const Case cases[] = {
      {"waits", "sleep 30", true},
      {"a child waits", "sleep 30 & wait", true},
      {"writes now and then", "for i in 1 2 3 4 5 6 7 8; do echo x; sleep 0.1; done", false},
      {"ends", "exit 2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    // The last argument is how long the group may do nothing before it is ended.
    auto done = run(sh(c.script), {}, std::chrono::milliseconds(400));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->stalled, c.stalled);
    // Well below the 30 s of the sleepers, so the watch must have ended them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (c.stalled) EXPECT_EQ(done->status.signal, SIGKILL);
  }
}

TEST(Process, PathLookupSkipsWhatCannotBeRunAndTellsWhyNothingCould) {
  pelko::testing::TempFolder dir;
  for (const char* d : {"denied", "allowed"}) fs::create_directories(dir.path() / d);
  // The probe prints the name of its folder, which shows which copy ran. The stream is a temporary
  // and closes the file at once; Linux refuses to run a file still open for writing.
  auto script = [&](const char* d, fs::perms perms) {
    fs::path p = dir.path() / d / "pelko-lookup-probe";
    std::ofstream(p) << "#!/bin/sh\necho " << d << "\n";
    fs::permissions(p, perms);
  };
  // Readable and writable but not executable, so the lookup finds the file and cannot run it.
  script("denied", fs::perms::owner_read | fs::perms::owner_write);
  script("allowed", fs::perms::owner_all);
  struct Case {
    std::string path;
    std::string out;  // empty: the start fails with `error`
    std::string error;
  };
  const std::string denied = (dir.path() / "denied").string();
  const std::string allowed = (dir.path() / "allowed").string();
  // A file that is there but may not be run is passed over for a later one that works. If none
  // does, the denial is reported rather than the missing folder.
  const Case cases[] = {
      {denied + ":" + allowed, "allowed\n", ""},
      {"/nonexistent:" + denied, "", "Permission denied"},
      {"/nonexistent", "", "No such file or directory"},
  };
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ::setenv("PATH", c.path.c_str(), 1);
    // The lookup uses this process's PATH, which is put back straight after the run, before an
    // assertion could leave the test.
    auto out = run(Command{.argv = {"pelko-lookup-probe"}});
    ::setenv("PATH", saved.c_str(), 1);
    if (c.out.empty()) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), c.error);
      continue;
    }
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->out, c.out);
  }
}

TEST(Process, PassedDescriptorsReachTheChildUnderTheirOwnOrAHighNumber) {
  int passed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(passed, 3);
  // Its own number (close-on-exec must be cleared), and a number above every one in use.
  for (int target : {passed, 300}) {
    // When both numbers are the same, dup2 does nothing and leaves close-on-exec set, so this case
    // needs handling of its own.
    SCOPED_TRACE(target);
    Command c = sh("ls /proc/self/fd");
    // Pairs of our number and the number the child sees.
    c.pass_fds = {{passed, target}};
    auto out = run(c);
    ASSERT_TRUE(out) << out.error();
    EXPECT_NE(out->out.find(std::to_string(target) + "\n"), std::string::npos) << out->out;
  }
  ::close(passed);
}

// A group whose leader lacks the token and whose one other member carries it, and a stranger
// in a group of its own that carries it too.
TEST(LeftGroups, OnlyTokenCarriersOfAGroupWhoseOwnerIsGoneEndAndOnlyOnTheSameBoot) {
  const std::string token = new_group_token();
  // The assignment holds for the background sleep alone. The shell then becomes a sleep itself,
  // still the leader under the same pid but without the token.
  Command group =
      sh(std::string(kGroupTokenVariable) + "=" + token + " sleep 300 & echo $!; exec sleep 300");
  auto leader = spawn(group);
  ASSERT_TRUE(leader) << leader.error();
  const pid_t carrier = std::stoi(read_line(leader->stdout_pipe().get()));
  Command other{.argv = {"sleep", "300"}, .out = Stdio::Null, .err = Stdio::Null};
  other.env_set = {{kGroupTokenVariable, token}};
  auto stranger = spawn(other);
  ASSERT_TRUE(stranger) << stranger.error();

  pelko::testing::TempFolder folder;
  const GroupRecord ours = own_group_record(leader->pid(), token);
  // The cases below change one field each, which means something only if the real record has a
  // boot id and a start time.
  ASSERT_FALSE(ours.boot_id.empty());
  ASSERT_GT(ours.owner_start, 0u);
  GroupRecord other_boot = ours;
  other_boot.boot_id = "another-boot";
  GroupRecord owner_gone = ours;
  // Pids are used again, so the owner is known by its pid and start time together.
  owner_gone.owner_start += 1;  // this pid, but not this process: a reused pid

  struct Case {
    const char* name;
    GroupRecord record;
    std::size_t signalled;
    bool record_stays;
  };
  // The order matters: the last case ends the carrier, which the first two need alive.
  const Case cases[] = {
      {"owner still runs", ours, 0, true},
      {"another boot", other_boot, 0, false},
      {"owner gone", owner_gone, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The returned object owns the file and removes it at the end of the round, so the record that
    // stays in the first case does not reach the next one.
    auto written = write_group_record(folder.path(), c.record);
    ASSERT_TRUE(written) << written.error();
    const fs::path file = written->path();
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read or write a record.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(end_left_groups(folder.path()), c.signalled);
    EXPECT_EQ(fs::exists(file), c.record_stays);
    // The leader is in the group but lacks the token, and the stranger has the token but is not in
    // the group. Both conditions must hold, so both live on.
    EXPECT_TRUE(alive(leader->pid()));
    EXPECT_TRUE(alive(stranger->pid()));
    if (c.signalled == 0) EXPECT_TRUE(alive(carrier));
  }
  EXPECT_TRUE(ends(carrier));
}

TEST(LeftGroups, ARecordThatCannotBeReadGoesAndARecordFileGoesWithItsOwner) {
  pelko::testing::TempFolder folder;
  const fs::path records = folder.path() / "records";
  fs::path kept;
  {
    // The folder does not exist yet and is created by the call, open to its owner only. The
    // record's owner is this running test, so the sweep below must leave it.
    auto written = write_group_record(records, own_group_record(999999, new_group_token()));
    ASSERT_TRUE(written) << written.error();
    kept = written->path();
    struct stat st;
    ASSERT_EQ(::stat(records.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // JSON cut off in the middle: the sweep deletes the file and signals nobody.
    std::ofstream(records / "broken.json") << "{\"pgid\":";
    EXPECT_EQ(end_left_groups(records), 0u);
    EXPECT_FALSE(fs::exists(records / "broken.json"));
    EXPECT_TRUE(fs::exists(kept));
  }
  // The record's object ended with the block and took its file along.
  EXPECT_FALSE(fs::exists(kept));
  // A missing folder counts as one without records, not as an error.
  EXPECT_EQ(end_left_groups(folder.path() / "missing"), 0u);
}

TEST(Process, SignalReachesTheWholeGroup) {
  // The shell starts a grandchild; signalling the group ends both.
  auto child = spawn(sh("sleep 30 & echo $!; wait"));
  ASSERT_TRUE(child) << child.error();
  std::string line;
  char c;
  while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
  // $! is the pid of the background sleep, printed before the shell waits for it.
  pid_t grandchild = std::stoi(line);
  EXPECT_TRUE(child->signal(SIGTERM));
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  // Death by a signal is reported as not exited, with the signal's number in place of a code.
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGTERM);
  // The sleep is not a child of this process and cannot be waited for, so it is polled.
  EXPECT_TRUE(ends(grandchild));
}

TEST(Process, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    auto child = spawn(sh("sleep 30"));
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
  }
  // Signal 0 sends nothing and only asks whether the pid exists. A zombie would still answer, so
  // the failure shows that the child was reaped and not just killed.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(Process, AssigningOverAChildEndsTheOldOne) {
  auto first = spawn(sh("sleep 30"));
  ASSERT_TRUE(first) << first.error();
  pid_t old = first->pid();
  auto second = spawn(sh("exit 4"));
  ASSERT_TRUE(second) << second.error();
  *first = std::move(*second);
  // Checked right after the assignment, which must have killed and reaped the old child before it
  // returned.
  EXPECT_NE(::kill(old, 0), 0);
  // The variable now owns the second child, so the code is that one's 4.
  auto status = first->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 4);
}

TEST(Process, OnlyTheGivenDescriptorsReachTheChild) {
  // A descriptor of ours that is not close-on-exec still stays out of the child.
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // dup2 gives a descriptor without close-on-exec, one that a plain exec would hand on to the
  // child.
  ASSERT_EQ(::dup2(opened, 50), 50);
  ::close(opened);
  int passed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  Command c = sh("ls /proc/self/fd");
  // Opened close-on-exec here, it must still be open in the child, as number 7.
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
