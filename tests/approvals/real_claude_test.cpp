// The real `claude` (pinned in tests/agents) against the fake model API, with the endpoint that
// the setup step starts: the fake asks for a Bash command that claude does not allow by itself,
// claude calls `approve` here, and the test answers through the dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "agent/agent_cli.h"
#include "agent/agent_command.h"
#include "agent/agent_turn_runner.h"
#include "agent/claude_stream.h"
#include "agent/system_prompt.h"
#include "app/app_fixture.h"
#include "endpoint_support.h"
#include "fake_models/fake_model_api.h"
#include "platform/uuid.h"
#include "real_claude_support.h"
#include "runs/run_registry.h"

namespace pelko::testing {
namespace {

using ::testing::HasSubstr;

// claude runs this only after asking: "edit" access allows echo and touch by themselves.
const std::string kCommand = "sh -c 'echo $((40+2))'";

class RealClaude : public AppFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent::is_executable_file(kAgentBin / "claude"))
        << "The pinned agent programs are missing; run scripts/deps";
    AppFixture::SetUp();
    set_up_app();
    app_ = shell_->state().get<app::App>();
    server_ = app_->runs->approval_server();
    ASSERT_TRUE(server_);
    std::filesystem::create_directories(root_ / "repo");
    thread_id_ = add_running_claude_thread(*app_, root_ / "repo", "Sum");
  }

  // Runs one turn whose agent reaches this endpoint, answering its permission request with
  // `answer` (the arguments of approval_answer after requestId).
  agent::testing::TurnOutput run_turn(const std::string& answer) {
    EndpointClaudeTurn turn(*server_, thread_id_, root_, api_.base_url(), "What is forty and two?");
    if (!turn.started()) return {};

    // The request waits in the thread until the answer comes through the dispatcher.
    std::string request_id;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (request_id.empty() && std::chrono::steady_clock::now() < deadline && turn.running()) {
      if (call("approvals_waiting").value != "[\"" + thread_id_ + "\"]") continue;
      auto items = db::list_thread_items(*app_->db, thread_id_).value();
      for (const auto& item : items) {
        if (item.kind == "approval" && item.data["status"] == "pending") {
          request_id = item.data["request_id"].get<std::string>();
        }
      }
    }
    EXPECT_FALSE(request_id.empty()) << "claude never asked";
    if (!request_id.empty()) {
      auto answered = call("approval_answer", R"({"requestId":")" + request_id + "\"," + answer);
      EXPECT_TRUE(answered.ok) << answered.value;
    }
    auto out = turn.finish();
    EXPECT_FALSE(out.timed_out) << out.stderr_text;
    return out;
  }

  template <typename T>
  static std::vector<T> all_of(const agent::AgentEvents& events) {
    std::vector<T> out;
    for (const auto& e : events) {
      if (auto* v = std::get_if<T>(&e)) out.push_back(*v);
    }
    return out;
  }

  // The local server's state in claude's init line.
  static std::string local_server_status(const agent::testing::TurnOutput& out) {
    for (const auto& line : out.lines) {
      if (line.value("type", "") != "system") continue;
      for (const auto& s : line.value("mcp_servers", Json::array())) {
        if (s.value("name", "") == "pelko-desktop") return s.value("status", "");
      }
    }
    return "";
  }

  Json approval_item() {
    auto items = db::list_thread_items(*app_->db, thread_id_).value();
    for (const auto& item : items) {
      if (item.kind == "approval") return item.data;
    }
    return nullptr;
  }

  std::shared_ptr<app::App> app_;
  approvals::ApprovalServerPtr server_;
  std::string thread_id_;
  fakes::FakeModelApi api_;
};

TEST_F(RealClaude, AsksApproveAndRunsTheAllowedCommand) {
  api_.script_anthropic(fakes::ModelAnswer::tool_call("toolu_1", "Bash", {{"command", kCommand}}));
  api_.script_anthropic(fakes::ModelAnswer::text("It is 42."));
  auto out = run_turn(R"("allow":true,"always":false})");

  EXPECT_EQ(local_server_status(out), "connected");
  auto results = all_of<agent::ToolResult>(out.events);
  ASSERT_EQ(results.size(), 1u) << out.stderr_text;
  EXPECT_EQ(results[0].output, "42");
  EXPECT_FALSE(results[0].is_error);
  auto end = all_of<agent::TurnResult>(out.events);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_FALSE(end[0].is_error);
  auto said = all_of<agent::NewItem>(out.events);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back().data["text"], "It is 42.");

  Json item = approval_item();
  EXPECT_EQ(item["tool"], "Bash");
  EXPECT_EQ(item["input"]["command"], kCommand);
  EXPECT_EQ(item["status"], "allowed");
  auto turns = api_.answered_anthropic();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_THAT(dump(turns[1].json()["messages"]), HasSubstr("tool_result"));
  EXPECT_EQ(call("approvals_waiting").value, "[]");
}

TEST_F(RealClaude, ARefusalReachesTheAgentAsItsText) {
  api_.script_anthropic(fakes::ModelAnswer::tool_call("toolu_1", "Bash", {{"command", kCommand}}));
  api_.script_anthropic(fakes::ModelAnswer::text("Understood."));
  auto out = run_turn(R"("allow":false,"always":false,"reason":"  not on this machine "})");

  auto results = all_of<agent::ToolResult>(out.events);
  ASSERT_EQ(results.size(), 1u) << out.stderr_text;
  EXPECT_TRUE(results[0].is_error);
  EXPECT_THAT(results[0].output,
              HasSubstr("The person at the machine refused this, and says: not on this machine"));
  EXPECT_EQ(approval_item()["status"], "refused");
  auto turns = api_.answered_anthropic();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_THAT(dump(turns[1].json()["messages"]),
              HasSubstr("refused this, and says: not on this machine"));
}

}  // namespace
}  // namespace pelko::testing
