#pragma once
// The real `claude` (pinned in tests/agents) on a thread of the app, reaching the app's endpoint:
// the thread, the turn's command line and the environment claude runs with against a fake model.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agent_cli.h"
#include "agent/agent_command.h"
#include "agent/agent_turn_runner.h"
#include "agent/claude_stream.h"
#include "agent/system_prompt.h"
#include "app/app.h"
#include "approvals/approval_server.h"
#include "approvals/endpoint_support.h"
#include "platform/uuid.h"
#include "runs/run_registry.h"

namespace pelko::testing {

inline const std::filesystem::path kAgentBin = PELKO_TEST_AGENTS_BIN;

// Project "p1" at `repo` and a claude thread in it with "edit" access, registered as running the
// way the run driver registers a turn (the turn runs here without it); the thread's id.
inline std::string add_running_claude_thread(app::App& app, const std::filesystem::path& repo,
                                             std::string_view title) {
  std::string id = new_uuid_v4();
  exec_sql(*app.db, "INSERT INTO projects (id, name, path, created_at) VALUES ('p1', 'repo', '" +
                        repo.string() +
                        "', 1);"
                        "INSERT INTO threads (id, project_id, title, provider, access, cwd, "
                        "created_at, updated_at) VALUES ('" +
                        id + "', 'p1', '" + std::string(title) + "', 'claude', 'edit', '" +
                        repo.string() + "', 1, 1);");
  auto runs = app.runs->lock_runs();
  EXPECT_TRUE(runs);
  if (runs) (**runs)[id] = runs::Run{};
  return id;
}

struct ClaudeTurn {
  agent::AgentCommand command;
  std::vector<std::pair<std::string, std::string>> env;
};

// The command line of a turn of the thread at `repo` that reaches `server`, with its settings file
// written, and claude's environment under `root` against the model API at `model_api_url`.
inline std::optional<ClaudeTurn> endpoint_claude_turn(approvals::ApprovalServer& server,
                                                      const std::string& thread_id,
                                                      const std::filesystem::path& root,
                                                      const std::filesystem::path& repo,
                                                      const std::string& model_api_url) {
  db::Thread t;
  t.id = thread_id;
  t.provider = "claude";
  t.access = "edit";
  t.cwd = repo.string();
  agent::TurnCommandInput in{.thread = t};
  in.local_mcp_url = server.endpoint_url(thread_id);
  in.namespace_paragraph = agent::namespace_paragraph("", root / "namespace", "[]");
  in.temp_folder = root / "tmp";
  in.now_ms = 1700000000000;
  auto cmd = agent::build_agent_command(in);
  EXPECT_TRUE(cmd) << cmd.error();
  if (!cmd) return std::nullopt;
  if (cmd->settings_file) {
    auto written =
        agent::write_private_settings(cmd->settings_file->path, cmd->settings_file->json);
    EXPECT_TRUE(written) << written.error();
  }
  std::filesystem::create_directories(root / "home");
  return ClaudeTurn{
      std::move(*cmd),
      {{"HOME", (root / "home").string()},
       {"TMPDIR", (root / "tmp").string()},
       {"ANTHROPIC_BASE_URL", model_api_url},
       {"ANTHROPIC_API_KEY", "sk-ant-test-key"},
       // Only tests set it: as root, claude refuses to start its permission modes without it.
       {"IS_SANDBOX", "1"},
       {"DISABLE_AUTOUPDATER", "1"},
       {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}}};
}

// One turn of claude on the thread at `root`/repo, reaching `server`, running on a thread of its
// own from construction; `finish` waits for it and removes its settings file.
class EndpointClaudeTurn {
 public:
  EndpointClaudeTurn(approvals::ApprovalServer& server, const std::string& thread_id,
                     const std::filesystem::path& root, const std::string& model_api_url,
                     std::string prompt)
      : turn_in_(endpoint_claude_turn(server, thread_id, root, root / "repo", model_api_url)) {
    if (!turn_in_) return;
    turn_ = std::async(std::launch::async, [this, cwd = root / "repo", prompt = std::move(prompt)] {
      return agent::testing::run_agent_turn(kAgentBin / "claude", turn_in_->command, turn_in_->env,
                                            cwd, prompt, agent::parse_claude_event);
    });
  }
  EndpointClaudeTurn(const EndpointClaudeTurn&) = delete;
  EndpointClaudeTurn& operator=(const EndpointClaudeTurn&) = delete;
  ~EndpointClaudeTurn() {
    if (turn_.valid()) finish();
  }

  bool started() const { return turn_.valid(); }
  // Whether the turn still runs after a short look.
  bool running() const {
    return turn_.valid() &&
           turn_.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout;
  }
  agent::testing::TurnOutput finish() {
    auto out = turn_.get();
    if (turn_in_->command.settings_file)
      std::filesystem::remove(turn_in_->command.settings_file->path);
    return out;
  }

 private:
  std::optional<ClaudeTurn> turn_in_;
  std::future<agent::testing::TurnOutput> turn_;
};

}  // namespace pelko::testing
