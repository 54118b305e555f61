// Whole turns through the built pelko-ipc: the real `claude` and `codex` (pinned in tests/agents)
// against the loopback fake of their model APIs, the scripted fake agent for the ways a turn can
// fail and for stopping, and a signed-in person against the fake cloud.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_models/fake_model_api.h"
#include "fakes/fake_cloud.h"
#include "git/git_fixture.h"
#include "ipc_session.h"
#include "platform/process.h"
#include "runs_support.h"

namespace pelko::runs {
namespace {

using pelko::testing::git_in;

using fakes::ModelAnswer;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeAgentDir;
using ::testing::HasSubstr;
using testing::IpcSession;
using testing::lines;
namespace fs = std::filesystem;

const fs::path kAgentBin = PELKO_TEST_AGENTS_BIN;

const Json kSuccess = {{"type", "result"},       {"subtype", "success"}, {"is_error", false},
                       {"total_cost_usd", 0.25}, {"duration_ms", 1},     {"usage", Json::object()}};

// A fresh root with data, home and temporary folders and a git repository added as a project.
class IpcTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"data", "home", "tmp", "workspaces"}) fs::create_directories(root() / d);
    fs::create_directories(repo());
    git_in(repo(), {"init", "-q"});
    pelko::testing::write_text(repo() / "README", "hello\n");
    git_in(repo(), {"add", "README"});
    git_in(repo(), {"commit", "-q", "-m", "first"});
  }

  fs::path root() const { return root_.path(); }
  fs::path repo() const { return root() / "repo"; }

  IpcSession::Env base_env() const { return IpcSession::private_env(root()); }

  // Adds the repository as a project; its id.
  std::string add_project(IpcSession& ipc) {
    Json added = ipc.run("project_add", {{"path", repo().string()}});
    EXPECT_TRUE(added.contains("ok")) << dump(added);
    return added["ok"].value("id", "");
  }

  static Json new_thread(const std::string& project, const std::string& provider,
                         const std::string& access, const std::string& text,
                         const std::string& model = "") {
    return {{"new",
             {{"project_id", project},
              {"provider", provider},
              {"model", model},
              {"access", access},
              {"text", text}}}};
  }

  static std::vector<std::string> kinds(const Json& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i["kind"]);
    return out;
  }

  pelko::testing::TempFolder root_;
};

class IpcFakeAgent : public IpcTurns {
 protected:
  IpcSession::Env env() const {
    auto e = base_env();
    e.emplace_back("PELKO_DESKTOP_CLAUDE_BIN", testing::kFakeAgent.string());
    e.emplace_back("PELKO_DESKTOP_CODEX_BIN", (root() / "no-codex").string());
    e.emplace_back("FAKE_AGENT_DIR", agent_.path().string());
    return e;
  }
  FakeAgentDir agent_;
};

TEST_F(IpcFakeAgent, ATurnThenEveryWayOneCanFailAndAStop) {
  agent_.set(1, "out",
             lines({{{"type", "system"}, {"subtype", "init"}, {"session_id", "s-1"}},
                    {{"type", "assistant"},
                     {"message", {{"content", {{{"type", "text"}, {"text", "Hi!"}}}}}}},
                    kSuccess}));
  agent_.set(2, "exit", "2");
  agent_.set(3, "signal", "KILL");
  agent_.set(4, "out", "{\"type\":\"assistant\",\"x\":\"\xc3\x28\"}\n");
  agent_.set(5, "err", "Rate limited, try later.\n");
  agent_.set(5, "exit", "1");
  agent_.set(6, "hang");
  agent_.set(6, "noterm");

  IpcSession ipc(env());
  const std::string project = add_project(ipc);
  Json started = ipc.run("thread_start", new_thread(project, "claude", "edit", "  Say hi \n"));
  ASSERT_TRUE(started.contains("ok")) << dump(started);
  const Json thread = started["ok"];
  const std::string id = thread["id"];
  EXPECT_EQ(thread["status"], "running");
  EXPECT_EQ(thread["title"], "Say hi");
  // The thread runs in the namespace of this machine, whose repositories include the project.
  const fs::path machine = root() / "data" / "com.pelko.desktop" / "namespace";
  EXPECT_EQ(thread["cwd"], fs::canonical(machine).string());
  EXPECT_NE(thread["project_id"], project);
  Json done = ipc.wait_settled(id, 0);
  EXPECT_EQ(agent_.get(1, "stdin"), "Say hi");
  EXPECT_EQ(done["status"], "done");
  EXPECT_EQ(done["session_id"], "s-1");
  EXPECT_EQ(done["cost_usd"], 0.25);
  EXPECT_TRUE(done["unread"].get<bool>());
  EXPECT_THAT(ipc.event_names(id),
              ElementsAre("thread-item:user", "thread-updated", "thread-item:assistant",
                          "thread-item:result", "thread-updated"));
  EXPECT_THAT(agent_.get(1, "args"), HasSubstr(repo().string()));

  struct Failure {
    int turn;
    std::string notice;
    bool result;
  };
  for (const Failure& f : std::vector<Failure>{
           {2, "The agent ended unexpectedly (exit status: 2).", true},
           {3, "The agent ended unexpectedly (signal: 9 (SIGKILL)).", true},
           {4, "stream did not contain valid UTF-8", false},
           {5, "Rate limited, try later.", true},
       }) {
    SCOPED_TRACE(f.turn);
    std::size_t from = ipc.line_count();
    Json sent = ipc.run("thread_send", {{"id", id}, {"text", "again"}});
    ASSERT_TRUE(sent.contains("ok")) << dump(sent);
    EXPECT_EQ(ipc.wait_settled(id, from)["status"], "failed");
    Json items = ipc.run("thread_items", {{"id", id}})["ok"];
    std::vector<std::string> k = kinds(items);
    ASSERT_GE(k.size(), 2u);
    const Json& notice = items[items.size() - (f.result ? 2 : 1)];
    EXPECT_EQ(notice["kind"], "notice");
    EXPECT_EQ(notice["data"]["text"], f.notice);
    EXPECT_EQ(k.back(), f.result ? "result" : "notice");
    // Every turn resumes the session the first one reported.
    EXPECT_THAT(agent_.get(f.turn, "args"), HasSubstr("--resume\ns-1\n"));
  }

  // A program that ignores SIGTERM is killed 3 s after the stop.
  std::size_t from = ipc.line_count();
  ASSERT_TRUE(ipc.run("thread_send", {{"id", id}, {"text", "wait"}}).contains("ok"));
  ASSERT_TRUE(agent_.wait_for(6, "waiting"));
  Json busy = ipc.run("thread_send", {{"id", id}, {"text", "more"}});
  EXPECT_EQ(busy["err"],
            "The agent is still working on this thread. Stop it, or wait for it to finish.");
  auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_EQ(ipc.run("thread_stop", {{"id", id}})["ok"], true);
  EXPECT_EQ(ipc.wait_settled(id, from, std::chrono::seconds(20))["status"], "stopped");
  EXPECT_GE(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(2900));
  EXPECT_EQ(ipc.run("thread_stop", {{"id", id}})["ok"], false);

  // Refusals: a blank message (the archive mark goes first), a missing program.
  ASSERT_TRUE(ipc.run("thread_archive", {{"id", id}, {"archived", true}}).contains("ok"));
  EXPECT_EQ(ipc.run("thread_send", {{"id", id}, {"text", " \n "}})["err"],
            "Write a message first.");
  EXPECT_EQ(ipc.run("threads_archived", Json::object())["ok"], Json::array());
  Json codex = ipc.run("thread_start", new_thread(project, "codex", "read", "Hello"));
  EXPECT_EQ(codex["err"], "Codex is not installed on this machine (no `codex` command was found).");
  EXPECT_EQ(ipc.run("threads_list", Json::object())["ok"].size(), 1u);

  // Finished and failed turns notified the desktop.
  int finished = 0, failed = 0;
  for (const auto& l : ipc.lines()) {
    if (l.value("shell", "") != "notify") continue;
    EXPECT_EQ(l["title"], "Say hi");
    finished += l["body"] == "Claude Code has finished.";
    failed += l["body"] == "Claude Code stopped on an error.";
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(failed, 4);
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
  // Nothing is left of the private settings files.
  EXPECT_TRUE(fs::is_empty(root() / "tmp"));
}

TEST_F(IpcFakeAgent, SignedInTurnsGetTheCloudServerAndReportTheirCostOnce) {
  pelko::testing::FakeCloud cloud;
  cloud.on("GET", "/v1/workspaces/layout",
           pelko::testing::Reply::json(Json::array(
               {{{"slug", "acme"}, {"name", "Acme Inc"}, {"projects", Json::array()}}})));
  cloud.on_tool("record_run", pelko::testing::Reply::mcp_result(Json{{"recorded", true}}));
  pelko::testing::write_text(root() / "pelko.env", "PELKO_CLOUD_URL=" + cloud.base_url() +
                                                       "\nPELKO_LICENSE_KEY=key-1\n"
                                                       "PELKO_MCP_TOKEN=mcp-1\n");
  agent_.set(1, "out", lines({kSuccess}));

  IpcSession ipc(env());
  add_project(ipc);
  Json request = new_thread("", "claude", "full", "Work on W-1");
  request["new"]["workspace"] = "acme";
  request["new"]["origin"] = {
      {"project", "web"}, {"workItemId", "W-1"}, {"tag", "W-1"}, {"title", "Login"}};
  Json started = ipc.run("thread_start", request);
  ASSERT_TRUE(started.contains("ok")) << dump(started) << ipc.transcript();
  const std::string id = started["ok"]["id"];
  EXPECT_EQ(started["ok"]["cwd"], fs::canonical(root() / "workspaces" / "acme").string());
  EXPECT_EQ(ipc.wait_settled(id, 0)["status"], "done");

  // The cloud MCP server came in the private settings file, with its bearer token.
  Json mcp = Json::parse(agent_.get(1, "mcp.json"));
  EXPECT_EQ(mcp["mcpServers"]["pelko"]["url"], cloud.base_url() + "/mcp");
  EXPECT_THAT(dump(mcp["mcpServers"]["pelko"]), HasSubstr("Bearer mcp-1"));
  EXPECT_THAT(dump(mcp["mcpServers"]), HasSubstr("pelko-desktop"));

  auto pelko_item = ipc.wait_line(
      [](const Json& l) {
        return l.value("event", "") == "thread-item" && l["payload"]["kind"] == "pelko";
      },
      0, std::chrono::seconds(20));
  ASSERT_TRUE(pelko_item) << ipc.transcript();
  EXPECT_EQ((*pelko_item)["payload"]["data"]["text"],
            "This turn's cost is on the piece in Pelko (W-1 \u00b7 Login).");
  // Reading and renaming the thread later sends nothing more.
  ipc.run("thread_read", {{"id", id}});
  ipc.run("thread_rename", {{"id", id}, {"title", "Renamed"}});
  EXPECT_TRUE(pelko::testing::holds_for(
      std::chrono::milliseconds(300), [&] { return cloud.tool_calls("record_run").size() == 1; }));
  auto calls = cloud.tool_calls("record_run");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].json()["params"]["arguments"]["costCents"], 25);
  EXPECT_EQ(calls[0].json()["params"]["arguments"]["workItemId"], "W-1");

  // A turn that cannot start leaves no thread behind, only the namespace's project.
  Json codex = new_thread("", "codex", "read", "Hello");
  codex["new"]["workspace"] = "acme";
  EXPECT_EQ(ipc.run("thread_start", codex)["err"],
            "Codex is not installed on this machine (no `codex` command was found).");
  Json unknown = new_thread("", "claude", "read", "Hello");
  unknown["new"]["workspace"] = "elsewhere";
  EXPECT_EQ(ipc.run("thread_start", unknown)["err"],
            "This namespace is not accessible to your Pelko account.");
  EXPECT_EQ(ipc.run("threads_list", Json::object())["ok"].size(), 1u);
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

TEST_F(IpcFakeAgent, ADueScheduleStartsAThreadThroughTheSameCreation) {
  agent_.set(1, "out", lines({kSuccess}));
  auto e = env();
  e.emplace_back("PELKO_DESKTOP_POLL_MS", "200");
  IpcSession ipc(e);
  const std::string project = add_project(ipc);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Json created = ipc.run("schedule_create", {{"input",
                                              {{"name", "Nightly"},
                                               {"project_id", project},
                                               {"prompt", "Check the build"},
                                               {"provider", "claude"},
                                               {"access", "read"},
                                               {"next_at", now + 300},
                                               {"repeat", "once"}}}});
  ASSERT_TRUE(created.contains("ok")) << dump(created);
  auto started = ipc.wait_line(
      [](const Json& l) {
        return l.value("event", "") == "thread-updated" && l["payload"]["status"] == "done";
      },
      0, std::chrono::seconds(30));
  ASSERT_TRUE(started) << ipc.transcript();
  EXPECT_EQ((*started)["payload"]["title"], "Check the build");
  EXPECT_EQ(agent_.get(1, "stdin"), "Check the build");
  Json schedules = ipc.run("schedules_list", Json::object())["ok"];
  ASSERT_EQ(schedules.size(), 1u);
  EXPECT_EQ(schedules[0]["last_thread"], (*started)["payload"]["id"]);
  EXPECT_EQ(schedules[0]["last_error"], nullptr);
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

// The real programs.
class IpcRealAgents : public IpcTurns {
 protected:
  void SetUp() override {
    IpcTurns::SetUp();
    for (const char* name : {"claude", "codex"}) {
      ASSERT_TRUE(fs::exists(kAgentBin / name))
          << "The pinned agent programs are missing; run scripts/deps";
    }
    api_.write_codex_config(codex_home_.path());
  }

  // Only the tests set IS_SANDBOX: as root, claude refuses bypassPermissions without it.
  IpcSession::Env env() const {
    auto e = base_env();
    e.insert(e.end(), {{"PELKO_DESKTOP_CLAUDE_BIN", (kAgentBin / "claude").string()},
                       {"PELKO_DESKTOP_CODEX_BIN", (kAgentBin / "codex").string()},
                       {"PELKO_DESKTOP_NO_NOTIFICATIONS", "1"},
                       {"ANTHROPIC_BASE_URL", api_.base_url()},
                       {"ANTHROPIC_API_KEY", "sk-ant-test-key"},
                       {"IS_SANDBOX", "1"},
                       {"DISABLE_AUTOUPDATER", "1"},
                       {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                       {"CODEX_HOME", codex_home_.path().string()},
                       {"CODEX_API_KEY", "sk-codex-test-key"}});
    return e;
  }

  // Checks the turn's events, stored items and totals; the settled thread.
  Json check_turn(IpcSession& ipc, const std::string& id, std::size_t from,
                  const std::string& tool_output) {
    Json thread = ipc.wait_settled(id, from, std::chrono::seconds(180));
    EXPECT_EQ(thread["status"], "done") << ipc.transcript();
    auto names = ipc.event_names(id, from);
    EXPECT_GE(names.size(), 3u);
    if (names.size() < 3) return thread;
    EXPECT_EQ(names.front(), "thread-item:user");
    EXPECT_EQ(names[1], "thread-updated");
    EXPECT_EQ(names.back(), "thread-updated");
    EXPECT_EQ(names[names.size() - 2], "thread-item:result");
    EXPECT_THAT(names, Contains("thread-item:assistant"));
    Json items = ipc.run("thread_items", {{"id", id}})["ok"];
    bool tool_done = false;
    for (const auto& i : items) {
      if (i["kind"] == "tool" && i["data"]["status"] == "done") {
        tool_done = true;
        EXPECT_THAT(i["data"]["output"].get<std::string>(), HasSubstr(tool_output));
      }
    }
    if (!tool_output.empty()) {
      EXPECT_TRUE(tool_done) << dump(items);
    }
    EXPECT_FALSE(thread["session_id"].get<std::string>().empty());
    return thread;
  }

  fakes::FakeModelApi api_;
  // codex refuses a home under /tmp.
  struct HomeOutsideTmp {
    HomeOutsideTmp() : path_(fs::path(PELKO_BINARY_DIR) / "agent-homes" / new_uuid()) {
      fs::create_directories(path_);
    }
    ~HomeOutsideTmp() {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    static std::string new_uuid() {
      return std::to_string(::getpid()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    const fs::path& path() const { return path_; }
    fs::path path_;
  } codex_home_;
};

// In "edit" claude runs `echo` without asking, with its permission prompt on the local endpoint.
TEST_F(IpcRealAgents, ClaudeTurnThenItsSessionResumes) {
  api_.script_anthropic(
      ModelAnswer::tool_call("toolu_1", "Bash", {{"command", "echo hi"}, {"description", "Say"}}));
  api_.script_anthropic(ModelAnswer::text("Done: hi", 3));
  IpcSession ipc(env());
  const std::string project = add_project(ipc);
  Json started = ipc.run("thread_start",
                         new_thread(project, "claude", "edit", "Run echo hi", "claude-sonnet-4-5"));
  ASSERT_TRUE(started.contains("ok")) << dump(started);
  const std::string id = started["ok"]["id"];
  Json first = check_turn(ipc, id, 0, "hi");
  EXPECT_THAT(ipc.event_names(id), Contains("thread-delta"));
  EXPECT_GT(first["cost_usd"].get<double>(), 0);
  EXPECT_EQ(first["tokens_in"], 22);
  EXPECT_EQ(first["tokens_out"], 14);
  Json items = ipc.run("thread_items", {{"id", id}})["ok"];
  EXPECT_EQ(items.back()["data"]["tokens_in"], 22);
  EXPECT_EQ(items.back()["data"]["status"], "done");
  // The agent was told about the namespace and may write the project's folder.
  std::string system = dump(api_.answered_anthropic()[0].json()["system"]);
  EXPECT_THAT(system, HasSubstr("works across the entire namespace this machine"));
  EXPECT_THAT(system, HasSubstr(repo().string()));

  api_.script_anthropic(ModelAnswer::text("Second answer."));
  std::size_t from = ipc.line_count();
  ASSERT_TRUE(ipc.run("thread_send", {{"id", id}, {"text", "And now?"}}).contains("ok"));
  Json second = check_turn(ipc, id, from, "");
  EXPECT_EQ(second["session_id"], first["session_id"]);
  EXPECT_GT(second["tokens_in"].get<int>(), 22);
  auto answered = api_.answered_anthropic();
  ASSERT_EQ(answered.size(), 3u);
  std::string history = dump(answered[2].json()["messages"]);
  EXPECT_THAT(history, HasSubstr("Done: hi"));
  EXPECT_THAT(history, HasSubstr("And now?"));
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

// In "full": codex's sandbox of the lower levels cannot always mount its folders while other
// codex tests run beside it.
TEST_F(IpcRealAgents, CodexTurnThenItsSessionResumes) {
  api_.script_openai(ModelAnswer::tool_call("call_1", "exec_command", {{"cmd", "echo hi"}}));
  api_.script_openai(ModelAnswer::text("Done: hi"));
  IpcSession ipc(env());
  const std::string project = add_project(ipc);
  Json started =
      ipc.run("thread_start", new_thread(project, "codex", "full", "Run echo hi", "gpt-fake"));
  ASSERT_TRUE(started.contains("ok")) << dump(started);
  const std::string id = started["ok"]["id"];
  Json first = check_turn(ipc, id, 0, "hi");
  EXPECT_EQ(first["tokens_in"], 22);
  EXPECT_EQ(first["tokens_out"], 14);

  api_.script_openai(ModelAnswer::text("Second answer."));
  std::size_t from = ipc.line_count();
  ASSERT_TRUE(ipc.run("thread_send", {{"id", id}, {"text", "And now?"}}).contains("ok"));
  Json second = check_turn(ipc, id, from, "");
  EXPECT_EQ(second["session_id"], first["session_id"]);
  auto answered = api_.answered_openai();
  ASSERT_EQ(answered.size(), 3u);
  std::string history = dump(answered[2].json()["input"]);
  EXPECT_THAT(history, HasSubstr("Done: hi"));
  EXPECT_THAT(history, HasSubstr("And now?"));
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

}  // namespace
}  // namespace pelko::runs
