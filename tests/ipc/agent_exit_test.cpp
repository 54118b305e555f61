// An agent and its child do not outlive a killed pelko-ipc: the agent ends with it, and the
// next start on the same data folder ends the child, which the death signal does not reach.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
    EXPECT_EQ(count_files(run_groups()), 1u);

    ASSERT_EQ(::kill(ipc.pid(), SIGKILL), 0);
    ipc.close();
  }
  // The agent leads its group and goes with the program through its death signal.
  EXPECT_TRUE(ends_within(agent, 5s));
  // Its child does not get that signal: it runs until the next start.
  ASSERT_TRUE(pelko::testing::holds_for(200ms, [&] { return runs_now(child); }));

  IpcSession again(env());
  Json threads = again.run("threads_list", Json::object());
  ASSERT_TRUE(threads.contains("ok")) << dump(threads);
  EXPECT_TRUE(ends_within(child, 5s));
  EXPECT_EQ(count_files(run_groups()), 0u);
  bool found = false;
  for (const auto& t : threads["ok"]) {
    if (t.value("id", "") != thread_id) continue;
    found = true;
    EXPECT_EQ(t["status"], "stopped");
  }
  EXPECT_TRUE(found) << dump(threads);
  EXPECT_EQ(again.close(), 0);
}

}  // namespace
}  // namespace pelko
