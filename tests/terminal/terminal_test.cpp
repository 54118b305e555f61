// The thread terminal against the real /bin/sh: output capture and its cap, exit codes and
// signals, the time limit with the command's whole process group, and the shell choice.
#include "terminal/terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "db/db_fixture.h"
#include "db/store.h"
#include "support/wait.h"

namespace {

using namespace pelko;
using terminal::run_command;
using terminal::TerminalLimits;

// Sets SHELL, or unsets it when given null, for one scope and then restores what was there.
// Objects whose scopes overlap must end in reverse order, or an inner value is left behind.
class ShellEnv {
 public:
  explicit ShellEnv(const char* value) {
    // Copied at once, since the setenv below may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("SHELL")) old_ = old;
    if (value) {
      ::setenv("SHELL", value, 1);
    } else {
      ::unsetenv("SHELL");
    }
  }
  ~ShellEnv() {
    if (old_) {
      ::setenv("SHELL", old_->c_str(), 1);
    } else {
      ::unsetenv("SHELL");
    }
  }

 private:
  // Empty when SHELL was not set at all, which the destructor keeps apart from a SHELL set to "".
  std::optional<std::string> old_;
};

class TerminalTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir_.path(); }
  // A command that fails to start fails the test here, and the default result lets the remaining
  // checks run without touching an absent value.
  terminal::TerminalResult run(const std::string& command, const TerminalLimits& limits = {}) {
    auto result = run_command(command, folder(), limits);
    EXPECT_TRUE(result) << result.error();
    return result.value_or(terminal::TerminalResult{});
  }

  // Pins the shell before each test body, so results do not depend on the SHELL of whoever runs
  // the tests.
  ShellEnv shell_{"/bin/sh"};
  db::testing::TempDir dir_;
};

TEST_F(TerminalTest, CombinesOutputAndErrorInWritingOrder) {
  auto r = run("echo one; echo two >&2; echo three; echo four >&2");
  EXPECT_EQ(r.output, "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.timed_out);

  EXPECT_EQ(run("echo only error >&2").output, "only error\n");
}

TEST_F(TerminalTest, RunsInTheFolderWithoutInput) {
  std::ofstream(folder() / "here.txt") << "content";
  // The bare `cat` would print or wait for any input it was given; here it adds nothing. here.txt
  // has no line end, so the folder follows "content" directly.
  auto r = run("cat; cat here.txt; pwd");
  EXPECT_EQ(r.output, "content" + folder().string() + "\n");
}

TEST_F(TerminalTest, ExitCodesAndSignals) {
  struct Case {
    const char* command;
    // Empty when a signal ended the shell. `$$` is the shell's own pid, so `kill -9 $$` leaves no
    // exit code, while the "before" already written is kept.
    std::optional<int> code;
    const char* output;
  } cases[] = {
      {"exit 3", 3, ""},
      {"echo bye; exit 255", 255, "bye\n"},
      {"echo before; kill -9 $$", std::nullopt, "before\n"},
      {"kill -TERM $$", std::nullopt, ""},
      {"false", 1, ""},
  };
  for (const auto& c : cases) {
    auto r = run(c.command);
    EXPECT_EQ(r.code, c.code) << c.command;
    EXPECT_EQ(r.output, c.output) << c.command;
    EXPECT_FALSE(r.timed_out) << c.command;
  }
}

TEST_F(TerminalTest, ShellSyntaxAcrossLines) {
  // `tr` turns the "o" of "of" into "0", which shows that the pipe takes the whole loop and that x
  // from the first line reaches it.
  auto r = run("x=5\nfor i in 1 2; do echo \"$i of $x\"; done | tr 'o' '0'\n");
  EXPECT_EQ(r.output, "1 0f 5\n2 0f 5\n");
}

TEST_F(TerminalTest, OutputAtTheCapAndOnePast) {
  auto exact = run("head -c 200000 /dev/zero | tr '\\0' a");
  EXPECT_EQ(exact.output, std::string(200'000, 'a'));

  // Byte 200,001 is dropped and the notice comes on top of the cap; the exit code is still
  // reported.
  auto past = run("head -c 200001 /dev/zero | tr '\\0' a");
  EXPECT_EQ(past.output, std::string(200'000, 'a') + "\n\u2026 (output cut)");
  EXPECT_EQ(past.code, 0);
}

TEST_F(TerminalTest, EndlessOutputIsCutAndTheWriterStops) {
  // `yes` never ends by itself, so a return without timed_out shows that reaching the cap ended
  // the run.
  auto r = run("yes");
  EXPECT_EQ(r.output.size(), 200'000 + std::string("\n\u2026 (output cut)").size());
  EXPECT_TRUE(r.output.starts_with("y\ny\n"));
  EXPECT_FALSE(r.timed_out);
}

TEST_F(TerminalTest, InvalidUtf8AndACharacterSplitByTheCap) {
  // Octal 377 is the byte 0xFF, which no valid UTF-8 holds, so it becomes U+FFFD.
  EXPECT_EQ(run("printf 'ok\\377\\n'").output, "ok\uFFFD\n");

  // The two bytes of "é" follow 199,999 others, so the cap keeps only its first byte, and that
  // half becomes U+FFFD before the notice.
  auto split = run("head -c 199999 /dev/zero | tr '\\0' a; printf '\\303\\251'");
  EXPECT_EQ(split.output, std::string(199'999, 'a') + "\uFFFD" + "\n\u2026 (output cut)");
}

TEST_F(TerminalTest, TimeLimitKillsTheCommandAndKeepsItsOutput) {
  TerminalLimits limits;
  limits.time_limit = std::chrono::milliseconds(300);
  auto r = run("echo started; sleep 30; echo never", limits);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.code, std::nullopt);
  EXPECT_EQ(r.output, "started\n");
}

TEST_F(TerminalTest, TimeLimitKillsBackgroundChildrenThatHoldTheOutput) {
  TerminalLimits limits;
  limits.time_limit = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  // The background sleep inherits the output, so killing the shell alone would leave the output
  // open for up to 60 seconds. `$!` saves its pid for the check below.
  auto r = run("sleep 60 & echo $! > bg.pid; echo waiting; sleep 60", limits);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.output, "waiting\n");
  // Bounded by the group kill, not by the background sleep.
  EXPECT_LT(took, std::chrono::seconds(20));

  pid_t bg = 0;
  std::ifstream(folder() / "bg.pid") >> bg;
  ASSERT_GT(bg, 0);
  // Signal 0 sends nothing and only asks whether the pid exists. A killed process keeps its pid
  // until it is reaped, so its end is polled for.
  pelko::testing::wait_for(std::chrono::seconds(10), [&] { return ::kill(bg, 0) != 0; });
  EXPECT_NE(::kill(bg, 0), 0) << "the background child outlived the time limit";
}

TEST_F(TerminalTest, AnEscapedChildHoldingTheOutputIsWaitedForOnlyBriefly) {
  TerminalLimits limits;
  limits.time_limit = std::chrono::milliseconds(300);
  limits.drain_grace = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  // `setsid` moves the sleep into its own session and process group, out of reach of a kill of the
  // command's group, while it still holds the output.
  auto r = run("setsid sleep 60 & echo $! > escaped.pid; echo away", limits);
  auto took = std::chrono::steady_clock::now() - started;

  pid_t escaped = 0;
  std::ifstream(folder() / "escaped.pid") >> escaped;
  // Ended before the checks so that it does not linger. The guard matters: pid 0, left by an
  // unreadable file, would signal the test's own process group.
  if (escaped > 0) ::kill(escaped, SIGKILL);

  // The shell itself ended normally; only the stray output holder was given up on.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "away\n");
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(TerminalTest, FailuresBeforeTheCommandRuns) {
  // U+3000 is the ideographic space, so blank means more than ASCII white space.
  EXPECT_EQ(run_command(" \t\n\u3000", folder()).error(), "Type a command first.");
  EXPECT_EQ(run_command("echo hi", folder() / "missing").error(),
            "The command could not start: No such file or directory");
  EXPECT_EQ(run_command("echo hi", "").error(),
            "The command could not start: No such file or directory");
}

TEST(TerminalShell, ChoiceOfShell) {
  struct Case {
    const char* shell;
    std::string expected;
  } cases[] = {
      {nullptr, "/bin/sh"},
      {"", "/bin/sh"},
      {"\xff\xfe", "/bin/sh"},
      {"/bin/bash", "/bin/bash"},
  };
  for (const auto& c : cases) {
    // Ends with each pass, so every case starts from the original SHELL.
    ShellEnv env(c.shell);
    EXPECT_EQ(terminal::user_shell(), c.expected);
  }

  ShellEnv bash("/bin/bash");
  db::testing::TempDir dir;
  // `$0` names the shell that ran the command; only that first line is checked.
  auto r = run_command("echo \"$0\"; echo \"$BASH_VERSION\" | cut -c1", dir.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->output.starts_with("/bin/bash\n")) << r->output;

  // Stacked on `bash` and destroyed before it, so SHELL unwinds to its first value.
  ShellEnv missing("/no/such/shell");
  EXPECT_EQ(run_command("echo hi", dir.path()).error(),
            "The command could not start: No such file or directory");
}

TEST(TerminalResultJson, KeysInOrder) {
  // A missing code is written as null, not left out, and comparing the whole text fixes the key
  // order.
  terminal::TerminalResult r{std::nullopt, "out", true};
  EXPECT_EQ(dump(terminal::serialize_terminal_result(r)),
            R"({"code":null,"output":"out","timed_out":true})");
  r = {3, "", false};
  EXPECT_EQ(dump(terminal::serialize_terminal_result(r)),
            R"({"code":3,"output":"","timed_out":false})");
}

class TerminalRunTest : public db::testing::StoreTest {};

TEST_F(TerminalRunTest, ThreadIsLookedUpBeforeTheCommand) {
  ShellEnv shell("/bin/sh");
  sql("INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'p', '/p', 1);"
      "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, updated_at) "
      "VALUES ('t', 'p', 'T', 'claude', 'edit', '" +
      dir_.path().string() + "', 1, 1);");
  // The command is blank too, so getting the thread's error proves which check comes first.
  EXPECT_EQ(terminal::terminal_run(*db_, "nope", "  ").error(), "This thread no longer exists.");
  EXPECT_EQ(terminal::terminal_run(*db_, "t", "  ").error(), "Type a command first.");
  // The project's path is /p and the thread's cwd is the temporary folder, so `pwd` shows that the
  // cwd is used.
  auto r = terminal::terminal_run(*db_, "t", "pwd");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output, dir_.path().string() + "\n");
}

}  // namespace
