// An agent and its child do not outlive a killed pelko-ipc: the agent ends with it through its
// death signal, the child through the program's watcher; and when the watcher was killed as
// well, the next start on the same data folder ends the child from the records.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "runs/ipc_session.h"
#include "support/procfs.h"
#include "support/wait.h"

namespace pelko {
namespace {

namespace fs = std::filesystem;
using runs::testing::IpcSession;
using namespace std::chrono_literals;

const fs::path kAgent = fs::path(PELKO_IPC_TESTS) / "agent_with_child.sh";

// Whether the process runs: it exists and is not a zombie waiting to be reaped.
bool runs_now(pid_t pid) {
  return pelko::testing::proc::running(pid);
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  return pelko::testing::wait_for(limit, [&] { return !runs_now(pid); });
}

std::optional<pid_t> wait_for_pid(const fs::path& file, std::chrono::seconds limit) {
  if (!pelko::testing::wait_for(limit, [&] { return fs::exists(file); })) return std::nullopt;
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

std::size_t count_files(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it)
    ++n;
  return n;
}

// The program's watcher: its child named "pelko-watch".
std::optional<pid_t> watcher_of(pid_t program) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
      continue;
    if (stat.substr(open + 1, close - open - 1) != "pelko-watch") continue;
    if (std::stol(stat.substr(close + 4)) == program) return std::stoi(name);
  }
  return std::nullopt;
}

class AgentExit : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"data", "home", "tmp", "workspaces", "pids", "project"})
      fs::create_directories(root_.path() / d);
  }
  void TearDown() override {
    // Whatever a failed check left running goes with the test.
    for (pid_t pid : started_) {
      if (runs_now(pid)) ::kill(pid, SIGKILL);
    }
  }

  IpcSession::Env env() const {
    const fs::path root = root_.path();
    auto env = IpcSession::private_env(root);
    env.insert(env.end(), {{"PELKO_DESKTOP_CLAUDE_BIN", kAgent.string()},
                           {"PELKO_DESKTOP_CODEX_BIN", (root / "no-codex").string()},
                           {"AGENT_PIDS_DIR", (root / "pids").string()}});
    return env;
  }

  fs::path run_groups() const { return root_.path() / "data" / "com.pelko.desktop" / "run-groups"; }

  pelko::testing::TempFolder root_;
  std::vector<pid_t> started_;
};

TEST_F(AgentExit, AKilledProgramLeavesNeitherTheAgentNorItsChildRunning) {
  struct Case {
    const char* name;
    bool watcher_killed;  // killed along with the program: only the next start can end the child
  };
  for (const Case& c : {Case{"the program", false}, Case{"the program and its watcher", true}}) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case.
    for (const char* d : {"data", "pids"}) {
      fs::remove_all(root_.path() / d);
      fs::create_directories(root_.path() / d);
    }
    std::string thread_id;
    pid_t agent = 0;
    pid_t child = 0;
    {
      IpcSession ipc(env());
      Json project = ipc.run("project_add", {{"path", (root_.path() / "project").string()}});
      ASSERT_TRUE(project.contains("ok")) << dump(project);
      Json started = ipc.run("thread_start", {{"new",
                                               {{"project_id", project["ok"]["id"]},
                                                {"provider", "claude"},
                                                {"model", ""},
                                                {"access", "edit"},
                                                {"text", "Wait for it"}}}});
      ASSERT_TRUE(started.contains("ok")) << dump(started);
      thread_id = started["ok"]["id"];
      auto agent_pid = wait_for_pid(root_.path() / "pids" / "agent.pid", 20s);
      ASSERT_TRUE(agent_pid) << ipc.transcript();
      auto child_pid = wait_for_pid(root_.path() / "pids" / "child.pid", 1s);
      ASSERT_TRUE(child_pid);
      agent = *agent_pid;
      child = *child_pid;
      started_ = {agent, child};
      ASSERT_TRUE(runs_now(agent));
      ASSERT_TRUE(runs_now(child));
      // The agent's group and the program's run.
      EXPECT_EQ(count_files(run_groups()), 2u);

      auto watcher = watcher_of(ipc.pid());
      ASSERT_TRUE(watcher);
      if (c.watcher_killed) ASSERT_EQ(::kill(*watcher, SIGKILL), 0);
      ASSERT_EQ(::kill(ipc.pid(), SIGKILL), 0);
      ipc.close();
    }
    // The agent leads its group and goes with the program through its death signal.
    EXPECT_TRUE(ends_within(agent, 5s));
    if (c.watcher_killed) {
      // Its child does not get that signal: it runs until the next start.
      EXPECT_FALSE(ends_within(child, 200ms));
    } else {
      EXPECT_TRUE(ends_within(child, 500ms));
    }

    IpcSession again(env());
    Json threads = again.run("threads_list", Json::object());
    ASSERT_TRUE(threads.contains("ok")) << dump(threads);
    EXPECT_TRUE(ends_within(child, 5s));
    // Only the new run's own record is left.
    EXPECT_EQ(count_files(run_groups()), 1u);
    bool found = false;
    for (const auto& t : threads["ok"]) {
      if (t.value("id", "") != thread_id) continue;
      found = true;
      EXPECT_EQ(t["status"], "stopped");
    }
    EXPECT_TRUE(found) << dump(threads);
    EXPECT_EQ(again.close(), 0);
  }
}

}  // namespace
}  // namespace pelko
