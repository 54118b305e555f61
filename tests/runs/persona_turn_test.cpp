// The persona commands through pelko-ipc, and turns of a thread that runs as a persona, by the real
// `claude` and `codex` (pinned in tests/agents) against the loopback fake of their model APIs: what
// the person set on the persona and its subagents reaches the model's request.
#include <chrono>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_models/fake_model_api.h"
#include "fakes/cloud_env.h"
#include "ipc_session.h"
#include "platform/process.h"

namespace pelko::runs {
namespace {

using fakes::ModelAnswer;
using ::testing::HasSubstr;
using testing::IpcSession;
using ::testing::Not;
namespace fs = std::filesystem;

const fs::path kAgentBin = PELKO_TEST_AGENTS_BIN;

// A home for codex outside the system temporary folder, which it refuses.
class CodexHome {
 public:
  CodexHome()
      : path_(fs::path(fakes::codex_home_parent(PELKO_BINARY_DIR)) / "persona-agent-homes" /
              (std::to_string(::getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
    fs::create_directories(path_);
  }
  ~CodexHome() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Json ok(const Json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << dump(answer);
  return answer.value("ok", Json());
}

class PersonaTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"claude", "codex"}) {
      ASSERT_TRUE(fs::exists(kAgentBin / name))
          << "The pinned agent programs are missing; run scripts/deps";
    }
    for (const char* d : {"data", "home", "tmp", "workspaces", "repo"})
      fs::create_directories(root_.path() / d);
    pelko::testing::write_text(root_.path() / "repo" / "README", "hello\n");
    api_.write_codex_config(codex_home_.path());
  }

  IpcSession::Env env() const {
    auto e = IpcSession::private_env(root_.path());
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

  // A persona with instructions and a model, and its team: two subagents the agent plays (one
  // with limits and a skill) and one role the person plays.
  Json make_persona(IpcSession& ipc, const std::string& provider, const std::string& model,
                    const std::string& effort) {
    Json persona = ok(ipc.run("persona_save", {{"persona",
                                                {{"name", " Rita "},
                                                 {"role", "release reviewer"},
                                                 {"provider", provider},
                                                 {"model", model},
                                                 {"effort", effort},
                                                 {"access", "full"},
                                                 {"instructions", "  Answer in one short line.  "},
                                                 {"suggestions", {"Review my last commit"}}}}}));
    const std::string id = persona.value("id", "");
    ok(ipc.run("subagent_save", {{"input",
                                  {{"persona_id", id},
                                   {"name", "Code Reviewer"},
                                   {"description", "When a diff needs a careful review."},
                                   {"access", "read"},
                                   {"instructions", "Read the diff and list the risks."}}}}));
    ok(ipc.run("subagent_save", {{"input",
                                  {{"persona_id", id},
                                   {"name", "Test Writer"},
                                   {"role", "writes e2e tests"},
                                   {"description", "When a change needs tests."},
                                   {"access", "edit"},
                                   {"model", "claude-haiku-4-5"},
                                   {"cap_cents", 150},
                                   {"max_parallel", 2},
                                   {"skills", {"tdd"}}}}}));
    ok(ipc.run("subagent_save", {{"input",
                                  {{"persona_id", id},
                                   {"name", "Approver"},
                                   {"description", "Before a release is tagged."},
                                   {"access", "read"},
                                   {"played_by", "me"}}}}));
    return persona;
  }

  // Starts the thread as the persona and waits for its turn to finish.
  void run_turn(IpcSession& ipc, const Json& persona, const std::string& text) {
    Json project = ok(ipc.run("project_add", {{"path", (root_.path() / "repo").string()}}));
    Json started = ok(ipc.run("thread_start", {{"new",
                                                {{"project_id", project.value("id", "")},
                                                 {"provider", persona["provider"]},
                                                 {"model", persona["model"]},
                                                 {"effort", persona["effort"]},
                                                 {"access", "full"},
                                                 {"persona_id", persona["id"]},
                                                 {"text", text}}}}));
    ASSERT_EQ(started.value("persona_id", ""), persona["id"]);
    Json done = ipc.wait_settled(started.value("id", ""), 0, std::chrono::seconds(180));
    EXPECT_EQ(done["status"], "done") << ipc.transcript();
  }

  pelko::testing::TempFolder root_;
  fakes::FakeModelApi api_;
  CodexHome codex_home_;
};

TEST_F(PersonaTurns, ClaudeGetsThePersonaInstructionsAndItsSubagents) {
  api_.script_anthropic(ModelAnswer::text("Looks fine."));
  IpcSession ipc(env());
  Json persona = make_persona(ipc, "claude", "claude-sonnet-4-5", "high");
  run_turn(ipc, persona, "Review the release");

  auto answered = api_.answered_anthropic();
  ASSERT_FALSE(answered.empty());
  const Json request = answered[0].json();
  EXPECT_EQ(request["model"], "claude-sonnet-4-5");
  std::string plain;
  for (const auto& block : request["system"]) plain += block.value("text", "") + "\n";
  EXPECT_THAT(plain, HasSubstr("You are Rita, release reviewer.\n\nAnswer in one short line."));
  EXPECT_THAT(plain, HasSubstr("Your team also has roles the person at this machine plays:\n"
                               "- Approver — Before a release is tagged.\n"));
  EXPECT_THAT(plain, HasSubstr("Limits of your team:\n- Test Writer: call it at most 2 at once; "
                               "a call should stay under $1.50"));

  // The subagents the agent plays are listed among its agent types, by their slugs with when to
  // call them; the role the person plays is not one of them.
  std::string listed;
  for (const auto& message : request["messages"]) {
    for (const auto& block : message["content"]) {
      if (block.is_object()) listed += block.value("text", "") + "\n";
    }
  }
  EXPECT_THAT(listed, HasSubstr("code-reviewer: When a diff needs a careful review."));
  EXPECT_THAT(listed, HasSubstr("test-writer: When a change needs tests."));
  EXPECT_THAT(listed, Not(HasSubstr("approver")));
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

TEST_F(PersonaTurns, CodexGetsThePersonaInstructionsModelAndEffort) {
  api_.script_openai(ModelAnswer::text("Looks fine."));
  IpcSession ipc(env());
  Json persona = make_persona(ipc, "codex", "gpt-fake", "low");
  run_turn(ipc, persona, "Review the release");

  auto answered = api_.answered_openai();
  ASSERT_FALSE(answered.empty());
  const Json request = answered[0].json();
  EXPECT_EQ(request["model"], "gpt-fake");
  EXPECT_EQ(request["reasoning"]["effort"], "low") << dump(request["reasoning"]);
  const std::string everything = dump(request);
  EXPECT_THAT(everything,
              HasSubstr("You are Rita, release reviewer.\\n\\nAnswer in one short line."));
  EXPECT_THAT(everything, HasSubstr("Limits of your team:\\n- Test Writer: call it at most 2 at "
                                    "once; a call should stay under $1.50"));
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

// The commands through pelko-ipc: their arguments as the web UI sends them, and their answers.
TEST(PersonaCommands, ArgumentsAndAnswersThroughTheDispatcher) {
  pelko::testing::TempFolder root;
  for (const char* d : {"data", "home", "tmp", "workspaces"})
    fs::create_directories(root.path() / d);
  IpcSession ipc(IpcSession::private_env(root.path()));

  struct Refusal {
    const char* cmd;
    Json args;
    const char* err;
  } refusals[] = {
      {"persona_save",
       {{"persona", {{"provider", "claude"}, {"access", "edit"}}}},
       "invalid args `persona` for command `persona_save`: missing field `name`"},
      {"persona_save",
       {{"persona", {{"name", "A"}, {"provider", "claude"}, {"access", 1}}}},
       "invalid args `persona` for command `persona_save`: invalid type: integer `1`, expected a "
       "string"},
      {"persona_save",
       {{"persona", "Ann"}},
       "invalid args `persona` for command `persona_save`: invalid type: string \"Ann\", "
       "expected struct PersonaInput"},
      {"subagent_save",
       {{"input",
         {{"persona_id", "p"},
          {"name", "n"},
          {"description", "d"},
          {"access", "read"},
          {"cap_cents", 2.5}}}},
       "invalid args `input` for command `subagent_save`: invalid type: floating point `2.5`, "
       "expected i64"},
      {"subagent_save",
       {{"input",
         {{"persona_id", "gone"}, {"name", "n"}, {"description", "d"}, {"access", "read"}}}},
       "This agent no longer exists."},
      {"persona_set_default", {{"id", "gone"}}, "This agent no longer exists."},
      {"persona_import",
       {{"path", (root.path() / "missing.md").string()}},
       "This file cannot be read."},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(dump(r.args));
    EXPECT_EQ(ipc.run(r.cmd, r.args).value("err", ""), r.err);
  }

  const fs::path file = root.path() / "writer.md";
  pelko::testing::write_text(file, "---\nname: doc_writer\ntools: Read, Grep\n---\nWrite docs.\n");
  Json imported = ok(ipc.run("persona_import", {{"path", file.string()}}));
  EXPECT_EQ(imported["name"], "Doc writer");
  EXPECT_EQ(imported["is_default"], true);
  Json ann = ok(ipc.run(
      "persona_save",
      {{"persona",
        {{"name", "ann"}, {"provider", "codex"}, {"effort", "ultra"}, {"access", "read"}}}}));
  EXPECT_EQ(ann["effort"], "ultra");
  EXPECT_EQ(ok(ipc.run("persona_set_default", {{"id", ann["id"]}})), nullptr);
  Json listed = ok(ipc.run("personas_list", Json::object()));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "ann");
  EXPECT_EQ(listed[0]["is_default"], true);

  Json sub = ok(ipc.run("subagent_save", {{"input",
                                           {{"persona_id", ann["id"]},
                                            {"name", "Tester"},
                                            {"description", "When tests fail."},
                                            {"access", "edit"},
                                            {"max_parallel", 3}}}}));
  EXPECT_EQ(sub["played_by"], "agent");
  EXPECT_EQ(sub["max_parallel"], 3);
  EXPECT_EQ(ok(ipc.run("subagents_list", {{"personaId", ann["id"]}})).size(), 1u);
  EXPECT_EQ(ok(ipc.run("subagent_calls", {{"personaId", ann["id"]}})), Json::object());
  EXPECT_EQ(ok(ipc.run("subagent_delete", {{"id", sub["id"]}})), nullptr);
  EXPECT_EQ(ok(ipc.run("subagents_list", {{"personaId", ann["id"]}})), Json::array());
  EXPECT_EQ(ok(ipc.run("persona_delete", {{"id", ann["id"]}})), nullptr);
  EXPECT_EQ(ok(ipc.run("personas_list", Json::object())).size(), 1u);
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

}  // namespace
}  // namespace pelko::runs
