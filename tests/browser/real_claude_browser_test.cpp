// The real `claude` (pinned in tests/agents) drives the thread's browser through the endpoint the
// setup step starts: the fake model asks for browser_open, then browser_read, of a loopback page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <future>

#include "agent/agent_cli.h"
#include "agent/agent_command.h"
#include "agent/agent_turn_runner.h"
#include "agent/claude_stream.h"
#include "agent/system_prompt.h"
#include "app/app_fixture.h"
#include "approvals/endpoint_support.h"
#include "approvals/real_claude_support.h"
#include "browser/browser_tools.h"
#include "browser/chromium_engine.h"
#include "fake_models/fake_model_api.h"
#include "platform/uuid.h"
#include "runs/run_registry.h"

namespace pelko::testing {
namespace {

using ::testing::HasSubstr;

// Joins a running app, its approval server, a scripted fake model and a small loopback web site,
// so that one agent turn can be played against a real Chromium. SetUp may stop half way, so
// TearDown tests what was reached.
class RealClaudeBrowser : public AppFixture {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp at once, but TearDown still runs, then with app_ null and
    // site_thread_ not joinable.
    if (!browser::find_chromium()) GTEST_SKIP() << "no chromium here";
    ASSERT_TRUE(agent::is_executable_file(kAgentBin / "claude"))
        << "The pinned agent programs are missing; run scripts/deps";
    AppFixture::SetUp();
    set_up_app();
    app_ = shell_->state().get<app::App>();
    server_ = app_->runs->approval_server();
    ASSERT_TRUE(server_);
    site_.set_mount_point("/", PELKO_FIXTURES "/browser");
    // Binding comes before the thread starts, so the port number is known when a test builds its
    // address; listen_after_bind then blocks that thread until stop is called.
    site_port_ = site_.bind_to_any_port("127.0.0.1");
    site_thread_ = std::thread([this] { site_.listen_after_bind(); });
    std::filesystem::create_directories(root_ / "repo");
    thread_id_ = add_running_claude_thread(*app_, root_ / "repo", "Look");
  }
  void TearDown() override {
    // stop makes the listening call return; without it the join would not end, and destroying a
    // joinable std::thread terminates the program.
    if (site_thread_.joinable()) {
      site_.stop();
      site_thread_.join();
    }
    // Browsers are closed while app_ still holds the app, before the base fixture takes down its
    // part.
    if (app_) browser::close_all_browsers(*app_->browsers);
    AppFixture::TearDown();
  }

  // Runs one turn, allowing every permission request the agent makes on the way.
  agent::testing::TurnOutput run_turn() {
    EndpointClaudeTurn turn(*server_, thread_id_, root_, api_.base_url(), "Look at the page.");
    // A turn that did not start gives an output without events, so the caller's count of results
    // fails.
    if (!turn.started()) return {};
    // Ids of requests already answered, so that an item which still reads pending on a later pass
    // is not answered twice.
    std::set<std::string> answered;
    // The loop ends when the agent exits or after two minutes, whichever comes first; finish is
    // called in both cases.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && turn.running()) {
      auto items = db::list_thread_items(*app_->db, thread_id_).value();
      for (const auto& item : items) {
        if (item.kind != "approval" || item.data["status"] != "pending") continue;
        std::string request = item.data["request_id"].get<std::string>();
        if (answered.contains(request)) continue;
        // The item is stored a moment before its request can be answered (the page hears of it
        // only then); until that moment the answer is refused, so it is tried again.
        auto answer = call("approval_answer",
                           R"({"requestId":")" + request + R"(","allow":true,"always":false})");
        if (answer.ok) answered.insert(request);
      }
    }
    auto out = turn.finish();
    // What the thread holds tells where a turn that ran out of time stood.
    std::string items;
    auto stored = db::list_thread_items(*app_->db, thread_id_).value();
    for (const auto& item : stored) items += dump(db::serialize_thread_item(item)) + "\n";
    EXPECT_FALSE(out.timed_out) << out.stderr_text << "\n" << items;
    return out;
  }

  std::shared_ptr<app::App> app_;
  approvals::ApprovalServerPtr server_;
  std::string thread_id_;
  fakes::FakeModelApi api_;
  httplib::Server site_;
  int site_port_ = 0;
  std::thread site_thread_;
};

TEST_F(RealClaudeBrowser, OpensAndReadsAPageAndTheModelGetsItsText) {
  std::string url = "http://127.0.0.1:" + std::to_string(site_port_) + "/simple.html";
  // One scripted answer for each model request: the first two make the agent call a tool, the
  // third ends the turn with text.
  api_.script_anthropic(
      fakes::ModelAnswer::tool_call("toolu_1", "mcp__pelko-desktop__browser_open", {{"url", url}}));
  api_.script_anthropic(
      fakes::ModelAnswer::tool_call("toolu_2", "mcp__pelko-desktop__browser_read", Json::object()));
  api_.script_anthropic(fakes::ModelAnswer::text("It says: Just text."));
  auto out = run_turn();

  std::vector<agent::ToolResult> results;
  for (const auto& e : out.events)
    if (auto* r = std::get_if<agent::ToolResult>(&e)) results.push_back(*r);
  // Opening a page already gives back its title, address and text, so both results must hold the
  // same string.
  ASSERT_EQ(results.size(), 2u) << out.stderr_text;
  for (const auto& r : results) {
    EXPECT_FALSE(r.is_error) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Title: Simple\nAddress: " + url + "\n\nJust text."));
  }
  auto turns = api_.answered_anthropic();
  ASSERT_EQ(turns.size(), 3u);
  // Index 2 is the request sent after both tools ran, so its messages show that the page text
  // reached the model.
  EXPECT_THAT(dump(turns[2].json()["messages"]), HasSubstr("Just text."));
  auto item = db::latest_browser_item(*app_->db, thread_id_);
  ASSERT_TRUE(item && *item);
  // The extra parentheses keep the macro from splitting the braces at their comma.
  EXPECT_EQ((*item)->data, (Json{{"url", url}}));
}

TEST_F(RealClaudeBrowser, ClosingTheBrowserAnswersWhetherThereWasOne) {
  EXPECT_EQ(call("browser_close", R"({"id":")" + thread_id_ + "\"}").value, "false");
  std::string url = "http://127.0.0.1:" + std::to_string(site_port_) + "/simple.html";
  ASSERT_TRUE(
      browser::browser_tool_call(*app_->browsers, thread_id_, "browser_open", {{"url", url}}));
  auto answer = call("browser_close", R"({"id":")" + thread_id_ + "\"}");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "true");
  EXPECT_EQ(call("browser_close", R"({"id":")" + thread_id_ + "\"}").value, "false");
  // Reading after the close must not bring a browser back; it fails with the error for a thread
  // without a page.
  auto read = browser::browser_tool_call(*app_->browsers, thread_id_, "browser_read", Json());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), browser::kNoPageYet);
}

}  // namespace
}  // namespace pelko::testing
