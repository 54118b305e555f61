// Stopping every run at exit, with real process groups.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "main/hooks.h"
#include "platform/process.h"
#include "runs/run_registry.h"
#include "support/wait.h"

namespace pelko::testing {
namespace {

// A child in a group of its own, reaped by a thread as soon as it ends.
struct Agent {
  explicit Agent(std::vector<std::string> argv) { start(std::move(argv)); }
  // A shell that ignores SIGTERM (SIG_IGN survives exec, so its sleep does too); returns once the
  // trap is set.
  static std::unique_ptr<Agent> stubborn() {
    // The process id and the counter make the path unique across test processes and across calls,
    // so an agent never takes another's marker for its own.
    std::string marker =
        "/tmp/pelko-agent-ready-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // With sh -c, the argument after the script becomes $0, here the marker path. The exec keeps
    // the process id, so the status reaped later is that of the sleep itself.
    auto agent = std::make_unique<Agent>(
        std::vector<std::string>{"sh", "-c", "trap '' TERM; : > \"$0\"; exec sleep 60", marker});
    wait_for(std::chrono::seconds(20), [&] { return std::filesystem::exists(marker); });
    std::filesystem::remove(marker);
    return agent;
  }
  void start(std::vector<std::string> argv) {
    process::Command command;
    command.argv = std::move(argv);
    command.out = process::Stdio::Null;
    command.err = process::Stdio::Null;
    auto child = process::spawn(command);
    EXPECT_TRUE(child.has_value()) << child.error();
    pid = child->pid();
    // The thread keeps a pointer to this Agent, so the object must stay at its address, which is
    // why stubborn() hands out a unique_ptr. The status is stored before the atomic flag is set:
    // whoever sees ended as true may read it. Reaping at once matters too, since a zombie still
    // counts as a member of its group for kill.
    reaper = std::thread([this, c = std::make_shared<process::Child>(std::move(*child))] {
      auto status = c->wait();
      if (status) this->status = *status;
      ended = true;
    });
  }
  ~Agent() {
    // The negative id signals the whole group, which lets the reaper's wait return and the join
    // finish. Once the child is reaped its id may be reused, so nothing is sent then.
    if (!ended) ::kill(-pid, SIGKILL);
    reaper.join();
  }
  static inline std::atomic<int> counter{0};
  pid_t pid = 0;
  std::atomic<bool> ended{false};
  process::ExitStatus status;
  std::thread reaper;
};

void add_run(runs::RunRegistry& registry, const std::string& thread_id, pid_t pgid,
             std::optional<std::filesystem::path> file = std::nullopt) {
  auto runs = registry.lock_runs();
  ASSERT_TRUE(runs.has_value());
  runs::Run run;
  run.pgid = pgid;
  run.settings_file = std::move(file);
  (*runs)->emplace(thread_id, std::move(run));
}

TEST(ExitStopsRuns, TermsEveryGroupAndKillsThoseThatLinger) {
  Agent polite({"sleep", "30"});
  auto stubborn_agent = Agent::stubborn();
  Agent& stubborn = *stubborn_agent;
  std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("pelko-desktop-mcp-exit-test-" + std::to_string(::getpid()) + ".json");
  std::ofstream(file) << "{}";

  runs::RunRegistry registry;
  add_run(registry, "t-polite", polite.pid, file);
  add_run(registry, "t-stubborn", stubborn.pid);
  // Group 0 stands for a run without a process group; given to kill, 0 would mean the caller's own
  // group, the test included.
  add_run(registry, "t-no-group", 0);
  std::shared_ptr<std::atomic<bool>> cancelled;
  {
    // The flag's shared pointer is copied so it can be read after the stop, and the block releases
    // the lock before stop_all_runs needs the registry.
    auto runs = registry.lock_runs();
    cancelled = (*runs)->at("t-stubborn").cancelled;
  }

  main::StopReport report = main::stop_all_runs(registry, std::chrono::milliseconds(800));

  // The ids come in sorted order, not in the order the runs were added.
  EXPECT_EQ(report.stopped, (std::vector<std::string>{"t-no-group", "t-polite", "t-stubborn"}));
  // This list holds group ids rather than thread ids; an agent leads its own group, so its pid is
  // that id.
  EXPECT_EQ(report.killed, (std::vector<std::int32_t>{stubborn.pid}));
  EXPECT_TRUE(cancelled->load());
  EXPECT_FALSE(std::filesystem::exists(file));

  wait_for(std::chrono::seconds(20), [&] { return polite.ended && stubborn.ended; });
  ASSERT_TRUE(polite.ended);
  ASSERT_TRUE(stubborn.ended);
  EXPECT_EQ(polite.status.signal, SIGTERM);
  EXPECT_EQ(stubborn.status.signal, SIGKILL);
}

TEST(ExitStopsRuns, EndsAtOnceWhenTheGroupsAreGone) {
  Agent polite({"sleep", "30"});
  runs::RunRegistry registry;
  add_run(registry, "t1", polite.pid);
  // A grace long enough that only the groups' end can finish the wait in time for the test.
  auto report = main::stop_all_runs(registry, std::chrono::minutes(5));
  EXPECT_EQ(report.stopped, (std::vector<std::string>{"t1"}));
  EXPECT_TRUE(report.killed.empty());
}

TEST(ExitStopsRuns, APoisonedRegistryStopsNothing) {
  Agent polite({"sleep", "30"});
  runs::RunRegistry registry;
  add_run(registry, "t1", polite.pid);
  try {
    // The exception unwinds through the held lock, which poisons the registry.
    auto held = registry.lock_runs();
    throw 1;
  } catch (int) {
  }
  auto report = main::stop_all_runs(registry, std::chrono::milliseconds(10));
  EXPECT_TRUE(report.stopped.empty());
  EXPECT_TRUE(report.killed.empty());
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_EQ(::kill(polite.pid, 0), 0) << "the run was stopped";
}

TEST(PageLoads, FocusOnlyTheInterfaceViews) {
  EXPECT_TRUE(main::focuses_after_load("main"));
  EXPECT_TRUE(main::focuses_after_load("pip-1"));
  // The bare prefix is enough, but its hyphen is required, so "pipe" fails; "main" must match
  // whole.
  EXPECT_TRUE(main::focuses_after_load("pip-"));
  EXPECT_FALSE(main::focuses_after_load("pipe"));
  EXPECT_FALSE(main::focuses_after_load("browser-1"));
  EXPECT_FALSE(main::focuses_after_load("mainx"));
}

}  // namespace
}  // namespace pelko::testing
