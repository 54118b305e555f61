// The command lines and stream readers against the real `claude` and `codex` programs (pinned in
// tests/agents, installed by scripts/deps), which talk to a loopback fake of their model APIs.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/agent_cli.h"
#include "agent/agent_command.h"
#include "agent/claude_stream.h"
#include "agent/codex_stream.h"
#include "agent_turn_runner.h"
#include "db/db_fixture.h"
#include "fake_models/fake_model_api.h"
#include "platform/uuid.h"
#include "stream_test_util.h"

namespace pelko::agent {
namespace {

using fakes::ModelAnswer;
using ::testing::HasSubstr;
using testing::TurnOutput;

const std::filesystem::path kAgentBin = PELKO_TEST_AGENTS_BIN;

template <typename T>
std::vector<T> all_of(const AgentEvents& events) {
  std::vector<T> out;
  for (const auto& e : events) {
    if (auto* v = std::get_if<T>(&e)) out.push_back(*v);
  }
  return out;
}

std::string joined_deltas(const AgentEvents& events) {
  std::string s;
  for (const auto& d : all_of<TextDelta>(events)) s += d.text;
  return s;
}

std::string describe_all(const TurnOutput& out) {
  std::string s = "stderr: " + out.stderr_text + "\nspawn: " + out.spawn_error + "\nevents:\n";
  for (const auto& e : out.events) s += "  " + describe(e).substr(0, 300) + "\n";
  for (const auto& l : out.lines) {
    std::string type = l.value("type", "");
    if (type == "result" || type == "turn.failed" || type == "error")
      s += "line: " + dump(l).substr(0, 600) + "\n";
  }
  return s;
}

// A folder of its own for one test, outside /tmp when asked (codex refuses a home under /tmp).
class Folder {
 public:
  explicit Folder(const std::filesystem::path& parent) {
    path_ = parent / ("pelko-agent-" + new_uuid_v4());
    std::filesystem::create_directories(path_);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class RealAgents : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"claude", "codex"}) {
      ASSERT_TRUE(is_executable_file(kAgentBin / name))
          << "The pinned agent programs are missing; run scripts/deps";
    }
    // The lookup a turn does, pointed at the pinned programs.
    ::setenv("PELKO_DESKTOP_CLAUDE_BIN", (kAgentBin / "claude").c_str(), 1);
    ::setenv("PELKO_DESKTOP_CODEX_BIN", (kAgentBin / "codex").c_str(), 1);
    std::filesystem::create_directories(work_.path() / "repo");
    std::filesystem::create_directories(work_.path() / "home");
    std::filesystem::create_directories(work_.path() / "tmp");
    api_.write_codex_config(codex_home_.path());
  }
  void TearDown() override {
    ::unsetenv("PELKO_DESKTOP_CLAUDE_BIN");
    ::unsetenv("PELKO_DESKTOP_CODEX_BIN");
  }

  std::filesystem::path cwd() const { return work_.path() / "repo"; }

  db::Thread thread(const char* provider, const char* access, const char* model) {
    db::Thread t;
    t.id = new_uuid_v4();
    t.provider = provider;
    t.access = access;
    t.model = model;
    t.cwd = cwd().string();
    return t;
  }

  TurnCommandInput input(db::Thread t) {
    TurnCommandInput in{.thread = std::move(t)};
    in.namespace_paragraph = namespace_paragraph("", work_.path() / "namespace", "[]");
    in.temp_folder = work_.path();
    in.now_ms = now_ms_++;
    return in;
  }

  // Builds the command, writes its private file, runs the program through the stream reader of
  // its provider and removes the file again.
  TurnOutput run(const TurnCommandInput& in, const std::string& prompt) {
    auto cmd = build_agent_command(in);
    EXPECT_TRUE(cmd) << cmd.error();
    if (!cmd) return {};
    last_command_ = *cmd;
    auto program =
        agent_not_installed_error(find_agent_cli(cmd->program), in.thread.provider, cmd->program);
    EXPECT_TRUE(program) << program.error();
    if (!program) return {};
    if (cmd->settings_file) {
      auto written = write_private_settings(cmd->settings_file->path, cmd->settings_file->json);
      EXPECT_TRUE(written) << written.error();
    }
    TurnOutput out;
    if (cmd->program == "claude") {
      out =
          testing::run_agent_turn(*program, *cmd, claude_env(), cwd(), prompt, parse_claude_event);
    } else {
      out = testing::run_agent_turn(*program, *cmd, codex_env(), cwd(), prompt, parse_codex_event);
    }
    if (cmd->settings_file) std::filesystem::remove(cmd->settings_file->path);
    EXPECT_FALSE(out.timed_out) << describe_all(out);
    EXPECT_EQ(out.spawn_error, "");
    return out;
  }

  // Only the tests set IS_SANDBOX: as root, claude refuses bypassPermissions without it.
  std::vector<std::pair<std::string, std::string>> claude_env() {
    return {{"HOME", (work_.path() / "home").string()},
            {"TMPDIR", (work_.path() / "tmp").string()},
            {"ANTHROPIC_BASE_URL", api_.base_url()},
            {"ANTHROPIC_API_KEY", "sk-ant-test-key"},
            {"IS_SANDBOX", "1"},
            {"DISABLE_AUTOUPDATER", "1"},
            {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
  }
  std::vector<std::pair<std::string, std::string>> codex_env() {
    return {{"HOME", (work_.path() / "home").string()},
            {"TMPDIR", (work_.path() / "tmp").string()},
            {"CODEX_HOME", codex_home_.path().string()},
            {"CODEX_API_KEY", "sk-codex-test-key"}};
  }

  // The first line of a given type.
  static Json line_of_type(const TurnOutput& out, const char* type) {
    for (const auto& l : out.lines) {
      if (l.value("type", "") == type) return l;
    }
    return {};
  }

  fakes::FakeModelApi api_;
  Folder work_{std::filesystem::temp_directory_path()};
  Folder codex_home_{std::filesystem::path(fakes::codex_home_parent(PELKO_BINARY_DIR)) /
                     "agent-homes"};
  std::int64_t now_ms_ = 1700000000000;
  AgentCommand last_command_;
};

TEST_F(RealAgents, ClaudeEditTurnWithToolAndMcpServersThenResumes) {
  // A command that claude does not allow by itself in "edit", so it asks the approve tool.
  const std::string command = "sh -c 'echo $((40+2))'";
  api_.script_anthropic(
      ModelAnswer::tool_call("toolu_1", "Bash", {{"command", command}, {"description", "Add"}}));
  api_.script_anthropic(ModelAnswer::thinking_then_text("Let me think.", "Done: 42"));
  db::Thread t = thread("claude", "edit", "claude-sonnet-4-5");
  t.effort = "high";
  auto in = input(t);
  in.cloud_mcp = CloudMcpAccess{api_.base_url() + "/mcp", "cloud-token"};
  in.local_mcp_url = local_mcp_url(api_.port(), "local-token", t.id);

  TurnOutput out = run(in, "Add forty and two");
  ASSERT_EQ(api_.pending_anthropic(), 0u) << describe_all(out);

  auto sessions = all_of<SessionStarted>(out.events);
  ASSERT_EQ(sessions.size(), 1u) << describe_all(out);
  auto calls = all_of<ToolCall>(out.events);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool_id, "toolu_1");
  EXPECT_EQ(calls[0].name, "Bash");
  EXPECT_EQ(calls[0].input["command"], command);
  auto results = all_of<ToolResult>(out.events);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].output, "42");
  EXPECT_FALSE(results[0].is_error);
  auto items = all_of<NewItem>(out.events);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (NewItem{"thinking", {{"parent", nullptr}, {"text", "Let me think."}}}));
  EXPECT_EQ(items[1], (NewItem{"assistant", {{"parent", nullptr}, {"text", "Done: 42"}}}));
  EXPECT_EQ(joined_deltas(out.events), "Done: 42");
  auto usage = all_of<Usage>(out.events);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_GT(usage[0].cost_usd, 0);
  EXPECT_EQ(usage[0].tokens_in, 22);
  EXPECT_EQ(usage[0].tokens_out, 14);
  auto end = all_of<TurnResult>(out.events);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_FALSE(end[0].is_error) << describe_all(out);
  EXPECT_TRUE(end[0].duration_ms);
  // The events come in the order the driver applies them.
  EXPECT_TRUE(std::holds_alternative<SessionStarted>(out.events.front()));
  EXPECT_TRUE(std::holds_alternative<TurnResult>(out.events.back()));

  // The program read both servers from the private file and reached them with their tokens.
  Json init = line_of_type(out, "system");
  EXPECT_EQ(init["permissionMode"], "acceptEdits");
  EXPECT_EQ(init["model"], "claude-sonnet-4-5");
  std::vector<std::string> servers;
  for (const auto& s : init["mcp_servers"]) servers.push_back(s["name"]);
  EXPECT_THAT(servers, ::testing::UnorderedElementsAre("pelko", "pelko-desktop"));
  auto cloud = api_.requests_to("/mcp");
  ASSERT_FALSE(cloud.empty());
  EXPECT_EQ(cloud[0].header("authorization"), "Bearer cloud-token");
  EXPECT_FALSE(api_.requests_to("/mcp/local-token/" + t.id).empty());
  // The command asked the local endpoint's approve tool, which allowed it.
  auto approvals = api_.approvals();
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0]["tool_name"], "Bash") << dump(approvals[0]);
  EXPECT_EQ(approvals[0]["input"]["command"], command);

  auto turns = api_.answered_anthropic();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].header("x-api-key"), "sk-ant-test-key");
  Json body = turns[0].json();
  EXPECT_EQ(body["model"], "claude-sonnet-4-5");
  EXPECT_THAT(dump(body["system"]), HasSubstr("Use the pelko-desktop browser MCP tools"));
  EXPECT_THAT(dump(body["system"]), HasSubstr("works across the entire namespace this machine"));
  EXPECT_THAT(dump(body["messages"]), HasSubstr("Add forty and two"));
  EXPECT_THAT(dump(turns[1].json()["messages"]), HasSubstr("tool_result"));

  // The second turn resumes the conversation: the fake sees the first turn's answer.
  t.session_id = sessions[0].session_id;
  api_.script_anthropic(ModelAnswer::text("Second answer."));
  TurnOutput second = run(input(t), "And now?");
  EXPECT_THAT(last_command_.args, ::testing::Contains("--resume"));
  auto again = all_of<SessionStarted>(second.events);
  ASSERT_FALSE(again.empty()) << describe_all(second);
  EXPECT_EQ(again[0].session_id, t.session_id);
  ASSERT_EQ(api_.answered_anthropic().size(), 3u);
  std::string history = dump(api_.answered_anthropic()[2].json()["messages"]);
  EXPECT_THAT(history, HasSubstr("Done: 42"));
  EXPECT_THAT(history, HasSubstr("And now?"));
  auto second_end = all_of<TurnResult>(second.events);
  ASSERT_EQ(second_end.size(), 1u);
  EXPECT_FALSE(second_end[0].is_error);
}

TEST_F(RealAgents, ClaudePermissionModeFollowsAccess) {
  for (auto [access, mode] : {std::pair{"read", "plan"}, std::pair{"edit", "acceptEdits"},
                              std::pair{"full", "bypassPermissions"}}) {
    SCOPED_TRACE(access);
    api_.script_anthropic(ModelAnswer::text("ok"));
    auto in = input(thread("claude", access, ""));
    in.local_mcp_url = local_mcp_url(api_.port(), "tok", in.thread.id);
    TurnOutput out = run(in, "Hello");
    EXPECT_EQ(line_of_type(out, "system")["permissionMode"], mode) << describe_all(out);
    auto end = all_of<TurnResult>(out.events);
    ASSERT_EQ(end.size(), 1u) << describe_all(out);
    EXPECT_FALSE(end[0].is_error) << describe_all(out);
  }
}

TEST_F(RealAgents, ClaudeFullAccessWithPersonaTeamPageAndBudget) {
  api_.script_anthropic(ModelAnswer::tool_call(
      "toolu_t", "Bash", {{"command", "touch made-by-agent"}, {"description", "Touch"}}));
  api_.script_anthropic(ModelAnswer::text("Made it."));
  db::Thread t = thread("claude", "full", "");
  t.origin = Json{{"pageId", "p1"}, {"pageKind", "ux"}, {"pageMode", "suggest"}, {"capCents", 150}};
  auto in = input(t);
  in.cloud_mcp = CloudMcpAccess{api_.base_url() + "/mcp", "cloud-token"};
  db::Persona persona;
  persona.id = "p";
  persona.name = "Ada";
  db::Subagent helper;
  helper.name = "Code Helper";
  helper.played_by = "agent";
  helper.access = "read";
  helper.description = "Reads code";
  helper.max_parallel = 2;
  in.persona = TurnPersona{persona, {helper}};
  in.writable_roots = {work_.path().string()};

  TurnOutput out = run(in, "Touch a file");
  EXPECT_THAT(last_command_.args, ::testing::Contains("--max-budget-usd"));
  Json init = line_of_type(out, "system");
  EXPECT_EQ(init["permissionMode"], "bypassPermissions") << describe_all(out);
  EXPECT_THAT(init["agents"], ::testing::Contains("code-helper"));
  EXPECT_THAT(init["additional_directories"], ::testing::Contains(work_.path().string()));
  EXPECT_TRUE(std::filesystem::exists(cwd() / "made-by-agent")) << describe_all(out);
  auto end = all_of<TurnResult>(out.events);
  ASSERT_EQ(end.size(), 1u) << describe_all(out);
  EXPECT_FALSE(end[0].is_error) << describe_all(out);
  std::string system = dump(api_.answered_anthropic()[0].json()["system"]);
  EXPECT_THAT(system, HasSubstr("You are Ada."));
  EXPECT_THAT(system, HasSubstr("Your agent name is Ada."));
  EXPECT_THAT(system, HasSubstr("- Code Helper: call it at most 2 at once"));
}

TEST_F(RealAgents, ClaudeApiErrorEndsTheTurnAsAFailure) {
  // The program retries, so the error answers every request.
  api_.script_anthropic(
      ModelAnswer::api_error(400, "invalid_request_error", "The fake refuses this request.", 50));
  TurnOutput out = run(input(thread("claude", "edit", "claude-sonnet-4-5")), "Hello");
  auto end = all_of<TurnResult>(out.events);
  ASSERT_EQ(end.size(), 1u) << describe_all(out);
  EXPECT_TRUE(end[0].is_error) << describe_all(out);
  ASSERT_TRUE(end[0].text);
  EXPECT_THAT(*end[0].text, HasSubstr("The fake refuses this request.")) << describe_all(out);
}

TEST_F(RealAgents, ClaudeLongStreamOfDeltas) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "w" + std::to_string(i) + " ";
  api_.script_anthropic(ModelAnswer::text(text, 2000));
  TurnOutput out = run(input(thread("claude", "read", "")), "Write a lot");
  EXPECT_GE(all_of<TextDelta>(out.events).size(), 1000u) << describe_all(out);
  EXPECT_EQ(joined_deltas(out.events), text);
  auto items = all_of<NewItem>(out.events);
  ASSERT_EQ(items.size(), 1u) << describe_all(out);
  EXPECT_EQ(items[0].data["text"], text);
}

TEST_F(RealAgents, CodexEditTurnWithToolThenResumes) {
  api_.script_openai(ModelAnswer::tool_call("call_1", "exec_command", {{"cmd", "echo hi"}}));
  api_.script_openai(ModelAnswer::thinking_then_text("Let me think.", "Done: hi\n"));
  db::Thread t = thread("codex", "edit", "gpt-fake");
  t.effort = "low";
  TurnOutput out = run(input(t), "Run echo hi");
  ASSERT_EQ(api_.pending_openai(), 0u) << describe_all(out);

  auto sessions = all_of<SessionStarted>(out.events);
  ASSERT_EQ(sessions.size(), 1u) << describe_all(out);
  auto calls = all_of<ToolCall>(out.events);
  ASSERT_EQ(calls.size(), 2u) << describe_all(out);
  EXPECT_EQ(calls[0].tool_id, calls[1].tool_id);
  EXPECT_EQ(calls[0].name, "Shell");
  EXPECT_FALSE(calls[0].finished);
  EXPECT_FALSE(calls[0].output);
  EXPECT_TRUE(calls[1].finished);
  EXPECT_FALSE(calls[1].is_error);
  EXPECT_THAT(calls[1].input["command"].get<std::string>(), HasSubstr("echo hi"));
  EXPECT_EQ(calls[1].output, "hi\n");
  std::vector<std::string> kinds;
  for (const auto& i : all_of<NewItem>(out.events)) {
    if (i.kind != "notice") kinds.push_back(i.kind + ":" + i.data["text"].get<std::string>());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"thinking:Let me think.", "assistant:Done: hi"}));
  auto usage = all_of<Usage>(out.events);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0], (Usage{0, 22, 14}));
  auto end = all_of<TurnResult>(out.events);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_FALSE(end[0].is_error);

  auto turns = api_.answered_openai();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].header("authorization"), "Bearer sk-codex-test-key");
  Json body = turns[0].json();
  EXPECT_EQ(body["model"], "gpt-fake");
  EXPECT_EQ(body["reasoning"]["effort"], "low");
  EXPECT_THAT(dump(body["input"]), HasSubstr("works across the entire namespace this machine"));
  EXPECT_THAT(dump(turns[1].json()["input"]), HasSubstr("function_call_output"));

  t.session_id = sessions[0].session_id;
  api_.script_openai(ModelAnswer::text("Second answer."));
  TurnOutput second = run(input(t), "And now?");
  ASSERT_GE(last_command_.args.size(), 3u);
  EXPECT_EQ(last_command_.args[1], "resume");
  auto again = all_of<SessionStarted>(second.events);
  ASSERT_FALSE(again.empty()) << describe_all(second);
  EXPECT_EQ(again[0].session_id, t.session_id);
  ASSERT_EQ(api_.answered_openai().size(), 3u);
  std::string history = dump(api_.answered_openai()[2].json()["input"]);
  EXPECT_THAT(history, HasSubstr("Done: hi"));
  EXPECT_THAT(history, HasSubstr("And now?"));
}

TEST_F(RealAgents, CodexFullAccessWithMcpServersAndInstructions) {
  api_.script_openai(
      ModelAnswer::tool_call("call_1", "exec_command", {{"cmd", "touch made-by-codex"}}));
  api_.script_openai(ModelAnswer::text("Made it."));
  auto in = input(thread("codex", "full", "gpt-fake"));
  in.cloud_mcp = CloudMcpAccess{api_.base_url() + "/mcp", "cloud-token"};
  in.local_mcp_url = local_mcp_url(api_.port(), "local-token", in.thread.id);
  db::Persona persona;
  persona.name = "Ada";
  persona.instructions = "Answer \"briefly\" \\ always.";
  in.persona = TurnPersona{persona, {}};
  in.writable_roots = {work_.path().string()};

  TurnOutput out = run(in, "Touch a file");
  auto end = all_of<TurnResult>(out.events);
  ASSERT_EQ(end.size(), 1u) << describe_all(out);
  EXPECT_FALSE(end[0].is_error) << describe_all(out);
  EXPECT_TRUE(std::filesystem::exists(cwd() / "made-by-codex")) << describe_all(out);
  auto cloud = api_.requests_to("/mcp");
  ASSERT_FALSE(cloud.empty()) << describe_all(out);
  EXPECT_EQ(cloud[0].header("authorization"), "Bearer cloud-token");
  // The local endpoint is reached with its token in a header; the command line holds neither
  // token.
  auto local = api_.requests_to("/mcp/" + in.thread.id);
  ASSERT_FALSE(local.empty()) << describe_all(out);
  EXPECT_EQ(local[0].header("authorization"), "Bearer local-token");
  for (const auto& arg : last_command_.args) {
    EXPECT_THAT(arg, ::testing::Not(HasSubstr("local-token")));
    EXPECT_THAT(arg, ::testing::Not(HasSubstr("cloud-token")));
  }
  std::string sent = dump(api_.answered_openai()[0].json()["input"]);
  EXPECT_THAT(sent, HasSubstr("Use the pelko-desktop browser MCP tools"));
  EXPECT_THAT(sent,
              HasSubstr(dump(Json("You are Ada.\n\nAnswer \"briefly\" \\ always.")).substr(1, 30)));
  // The bearer variable is kept from the commands the agent runs.
  EXPECT_THAT(api_.answered_openai()[1].body, ::testing::Not(HasSubstr("cloud-token")));
  EXPECT_THAT(api_.answered_openai()[1].body, ::testing::Not(HasSubstr("local-token")));
}

TEST_F(RealAgents, CodexApiErrorEndsTheTurnAsAFailure) {
  api_.script_openai(
      ModelAnswer::api_error(400, "invalid_request_error", "The fake refuses this request."));
  TurnOutput out = run(input(thread("codex", "read", "gpt-fake")), "Hello");
  auto end = all_of<TurnResult>(out.events);
  ASSERT_EQ(end.size(), 1u) << describe_all(out);
  EXPECT_TRUE(end[0].is_error);
  ASSERT_TRUE(end[0].text);
  EXPECT_THAT(*end[0].text, HasSubstr("The fake refuses this request.")) << describe_all(out);
}

}  // namespace
}  // namespace pelko::agent
