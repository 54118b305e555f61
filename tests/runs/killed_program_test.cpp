// SIGKILL of the real program (pelko-ipc) at a moment when it has started all it starts: an
// agent whose tool runs a child of its own, a terminal command that leaves a job in the
// background, a recorder that is a script with a child, and a git clone stalled on a remote
// that never answers. Every process below the program, taken before the kill, is gone soon
// after it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "git/git_fixture.h"
#include "ipc_session.h"
#include "runs_support.h"
#include "support/procfs.h"
#include "support/silent_server.h"

namespace pelko::runs {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::FakeAgentDir;
using testing::IpcSession;

namespace proc = pelko::testing::proc;

// Every process below `root`, with its command line (arguments joined by spaces).
std::map<pid_t, std::string> descendants(pid_t root) {
  std::map<pid_t, std::string> found;
  for (pid_t pid : proc::descendants(root, proc::parents())) {
    std::string line = proc::read(pid, "cmdline").value_or("");
    for (char& c : line) c = c == '\0' ? ' ' : c;
    found.emplace(pid, line);
  }
  return found;
}

bool gone(pid_t pid) {
  auto s = proc::stat(pid);
  return !s || s->state == 'Z' || s->state == 'X';
}

TEST(KilledProgram, LeavesNothingItStartedBehind) {
  pelko::testing::TempFolder root_folder;
  const fs::path root = root_folder.path();
  for (const char* d : {"data", "home", "tmp", "workspaces", "repo"})
    fs::create_directories(root / d);
  pelko::testing::git_in(root / "repo", {"init", "-q"});
  const fs::path recorder = root / "recorder.sh";
  pelko::testing::write_text(recorder, "#!/bin/sh\nsleep 614 &\nwait\n");
  fs::permissions(recorder, fs::perms::owner_all);
  FakeAgentDir agent;
  agent.set(1, "hang");
  pelko::testing::SilentServer remote;

  auto env = IpcSession::private_env(root);
  env.emplace_back("PELKO_DESKTOP_CLAUDE_BIN", testing::kFakeAgent.string());
  env.emplace_back("FAKE_AGENT_DIR", agent.path().string());
  env.emplace_back("PELKO_DESKTOP_RECORDER", recorder.string());
  env.emplace_back("PELKO_DESKTOP_TRANSCRIBER", "/bin/true");
  IpcSession ipc(env);
  Json added = ipc.run("project_add", {{"path", (root / "repo").string()}});
  ASSERT_TRUE(added.contains("ok")) << dump(added);
  Json started = ipc.run("thread_start", {{"new",
                                           {{"project_id", added["ok"]["id"]},
                                            {"provider", "claude"},
                                            {"model", ""},
                                            {"access", "edit"},
                                            {"text", "wait"}}}});
  ASSERT_TRUE(started.contains("ok")) << dump(started);
  // The agent's tool runs a child in the agent's group (its `sleep 60`).
  ASSERT_TRUE(agent.wait_for(1, "waiting"));
  ipc.call("terminal_run", {{"id", started["ok"]["id"]}, {"command", "sleep 612 & sleep 613"}});
  ASSERT_TRUE(ipc.run("voice_start", Json::object()).contains("ok")) << ipc.transcript();
  ipc.call("skills_review",
           {{"from", "https://127.0.0.1:" + std::to_string(remote.port()) + "/s"}});

  const std::vector<std::string> expected = {"sleep 60", "sleep 612", "sleep 613", "sleep 614",
                                             "remote-https"};
  std::map<pid_t, std::string> below;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    below = descendants(ipc.pid());
    std::set<std::string> seen;
    for (const auto& [pid, line] : below) {
      for (const auto& e : expected) {
        if (line.find(e) != std::string::npos) seen.insert(e);
      }
    }
    if (seen.size() == expected.size()) break;
    ASSERT_LT(Clock::now(), deadline) << "not all started; below the program:\n"
                                      << [&] {
                                           std::string s;
                                           for (const auto& [p, l] : below) s += l + "\n";
                                           return s;
                                         }();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  ASSERT_EQ(::kill(ipc.pid(), SIGKILL), 0);
  const auto killed = Clock::now();
  std::map<pid_t, std::string> left = below;
  while (!left.empty() && Clock::now() - killed < std::chrono::seconds(5)) {
    std::erase_if(left, [](const auto& p) { return gone(p.first); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto took = Clock::now() - killed;
  std::string names;
  for (const auto& [pid, line] : left) {
    names += std::to_string(pid) + " " + line + "\n";
    ::kill(pid, SIGKILL);
  }
  EXPECT_TRUE(left.empty()) << "outlived the program:\n" << names;
  EXPECT_LT(took, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace pelko::runs
