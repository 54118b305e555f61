/*
 * Pins the exact arguments, environment and private settings that a claude or codex turn is
 * started with. Small builders make a turn with a fixed thread id, clock and temp folder, so whole
 * results can be compared as values. The golden tests cross provider, access and local endpoint
 * and then switch everything on at once; the later ones vary one input or call single building
 * steps on a base command. The last group writes the settings file to a real temp folder and
 * checks its mode and its refusal to replace anything.
 */
#include "agent/agent_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_fixture.h"

namespace pelko::agent {
namespace {

using Args = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;

const std::string kB(kBrowserParagraph);
// Quotes, a backslash and a line break are here on purpose: codex takes this text inside a quoted
// config value, so a missing escape would show up as a different argument.
const std::string kNs = "NS \"quoted\" \\ line\nend";
// Port 4100, then the token "secret-tok", then the thread id "t-1"; SmallTexts checks that
// local_mcp_url builds this same address.
const std::string kUrl = "http://127.0.0.1:4100/mcp/secret-tok/t-1";
const std::filesystem::path kTmp = "/tmp/pelko-golden";
// Joined from kTmp, the thread id and the now_ms that input() sets; change one of those and this
// must change too.
const std::string kPath = "/tmp/pelko-golden/pelko-desktop-mcp-t-1-1700000000000.json";
const std::string kAllowed =
    "mcp__pelko-desktop__namespace_repositories,mcp__pelko-desktop__namespace_open_repository";
// codex gets the address without its token; the token goes in its environment.
const Args kCodexLocalServer = {
    "-c", "mcp_servers.pelko-desktop.url=\"http://127.0.0.1:4100/mcp/t-1\"", "-c",
    "mcp_servers.pelko-desktop.bearer_token_env_var=\"PELKO_DESKTOP_LOCAL_MCP_BEARER\""};
// Kept apart from the server settings because the environment exclusion goes between them here,
// while a turn with the cloud server has it earlier, in one list for both tokens.
const Args kCodexLocalRest = {"-c", "mcp_servers.pelko-desktop.tool_timeout_sec=1800",
                              "-c", "plugins.\"browser@openai-bundled\".enabled=false",
                              "-c", "plugins.\"unified-computer-use@openai-bundled\".enabled=false",
                              "-c", "mcp_servers.cua_repl={command=\"node\",enabled=false}"};
// Runs during static initialization and copies the two lists above, so it must stay below them:
// constants in one source file are initialized in order.
const Args kCodexLocal = [] {
  Args a = kCodexLocalServer;
  a.insert(a.end(),
           {"-c", "shell_environment_policy.exclude=[\"PELKO_DESKTOP_LOCAL_MCP_BEARER\"]"});
  a.insert(a.end(), kCodexLocalRest.begin(), kCodexLocalRest.end());
  return a;
}();

// The expected codex values are quoted as JSON strings, the same form the command is expected to
// use.
std::string js(const std::string& s) {
  return dump(Json(s));
}

// Session, effort and origin stay unset, so the plain goldens expect no resume, effort or budget
// arguments.
db::Thread thread(std::string provider, std::string access) {
  db::Thread t;
  t.id = "t-1";
  t.provider = std::move(provider);
  t.access = std::move(access);
  t.model = "m1";
  return t;
}

// With local false the address stays unset, and the local server, its tools and the browser
// paragraph all drop out of the expected command.
TurnCommandInput input(db::Thread t, bool local) {
  TurnCommandInput in{.thread = std::move(t)};
  if (local) in.local_mcp_url = kUrl;
  in.namespace_paragraph = kNs;
  in.temp_folder = kTmp;
  // A fixed clock, because the time becomes part of the settings file's name.
  in.now_ms = 1700000000000;
  return in;
}

// Order is kept, as the goldens compare argument lists position by position.
Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Golden {
  const char* provider;
  const char* access;
  bool local;
  Args args;
  Env env;
  // nullopt means the command must have no settings file at all, as in every codex row.
  std::optional<std::string> settings;
};

const Args kClaudeBase = {"-p",
                          "--output-format",
                          "stream-json",
                          "--verbose",
                          "--include-partial-messages",
                          "--permission-mode"};
// Compared as text, so spacing and key order count.
const std::string kLocalSettings =
    R"({"mcpServers":{"pelko-desktop":{"type":"http","url":")" + kUrl + R"("}}})";
const Env kLocalEnv = {{"MCP_TOOL_TIMEOUT", "1800000"}};
// The same name appears twice on purpose. The local server brings 1800000 ms, which is 30 minutes,
// and the approval tool appends 86400000 ms, which is 24 hours. Env is a list of pairs, so both
// are expected, in this order.
const Env kPromptEnv = {{"MCP_TOOL_TIMEOUT", "1800000"}, {"MCP_TOOL_TIMEOUT", "86400000"}};
const Env kCodexLocalEnv = {{"PELKO_DESKTOP_LOCAL_MCP_BEARER", "secret-tok"}};

std::vector<Golden> goldens() {
  // mode is the value that follows --permission-mode, the last item of kClaudeBase, so it must
  // come first in the next list.
  auto claude = [](const char* mode, bool local, bool prompt_tool) {
    Args a = concat({kClaudeBase, {mode, "--model", "m1"}});
    if (!local) return concat({a, {"--append-system-prompt", kNs}});
    a = concat({a,
                {"--mcp-config", kPath, "--allowedTools", kAllowed, "--append-system-prompt",
                 kB + "\n\n" + kNs}});
    // The approval tool is served by pelko-desktop, so it can only be named when the local server
    // is configured.
    if (prompt_tool) a = concat({a, {"--permission-prompt-tool", "mcp__pelko-desktop__approve"}});
    return a;
  };
  const Args codex_read = {"exec", "--json", "--skip-git-repo-check", "-c",
                           "sandbox_mode=\"read-only\""};
  const Args codex_edit = {"exec", "--json", "--skip-git-repo-check", "-c",
                           "sandbox_mode=\"workspace-write\""};
  // Full access has no sandbox_mode setting; the bypass flag takes its place.
  const Args codex_full = {"exec", "--json", "--skip-git-repo-check",
                           "--dangerously-bypass-approvals-and-sandbox"};
  auto codex = [](const Args& base, bool local) {
    Args a = concat({base, {"-m", "m1"}});
    // The final "-" tells codex to read the prompt from standard input, so every option has to
    // come before it.
    if (!local) return concat({a, {"-c", "developer_instructions=" + js(kNs), "-"}});
    return concat({a, kCodexLocal, {"-c", "developer_instructions=" + js(kB + "\n\n" + kNs), "-"}});
  };
  // An access value that is neither read, edit nor full gets claude's acceptEdits mode but no
  // approval tool, and so only the shorter timeout. Read access has no approval tool either, as it
  // runs in plan mode.
  return {
      {"claude", "read", false, claude("plan", false, false), {}, std::nullopt},
      {"claude", "read", true, claude("plan", true, false), kLocalEnv, kLocalSettings},
      {"claude", "edit", false, claude("acceptEdits", false, false), {}, std::nullopt},
      {"claude", "edit", true, claude("acceptEdits", true, true), kPromptEnv, kLocalSettings},
      {"claude", "full", false, claude("bypassPermissions", false, false), {}, std::nullopt},
      {"claude", "full", true, claude("bypassPermissions", true, true), kPromptEnv, kLocalSettings},
      {"claude", "other", true, claude("acceptEdits", true, false), kLocalEnv, kLocalSettings},
      {"codex", "read", false, codex(codex_read, false), {}, std::nullopt},
      {"codex", "read", true, codex(codex_read, true), kCodexLocalEnv, std::nullopt},
      {"codex", "edit", false, codex(codex_edit, false), {}, std::nullopt},
      {"codex", "edit", true, codex(codex_edit, true), kCodexLocalEnv, std::nullopt},
      {"codex", "full", false, codex(codex_full, false), {}, std::nullopt},
      {"codex", "full", true, codex(codex_full, true), kCodexLocalEnv, std::nullopt},
  };
}

TEST(AgentCommandGolden, ProviderByAccessByLocalEndpoint) {
  for (const auto& g : goldens()) {
    // Names the failing row, for example "claude/edit/local", in each message below.
    SCOPED_TRACE(std::string(g.provider) + "/" + g.access + (g.local ? "/local" : "/no-local"));
    auto cmd = build_agent_command(input(thread(g.provider, g.access), g.local));
    ASSERT_TRUE(cmd) << cmd.error();
    EXPECT_EQ(cmd->program, g.provider);
    EXPECT_EQ(cmd->args, g.args);
    EXPECT_EQ(cmd->env, g.env);
    if (g.settings) {
      ASSERT_TRUE(cmd->settings_file);
      EXPECT_EQ(cmd->settings_file->path, kPath);
      EXPECT_EQ(cmd->settings_file->json, *g.settings);
    } else {
      EXPECT_FALSE(cmd->settings_file);
    }
    // The command line is readable by every local user: no token on it.
    for (const auto& arg : cmd->args)
      EXPECT_THAT(arg, ::testing::Not(::testing::HasSubstr("secret-tok")));
  }
}

// The description is derived from the name, which is why the expected texts say "Does Code Helper"
// and "Does Designer".
db::Subagent subagent(std::string name, std::string played_by, std::string access) {
  db::Subagent s;
  s.name = std::move(name);
  s.played_by = std::move(played_by);
  s.access = std::move(access);
  s.description = "Does " + s.name;
  return s;
}

// Everything at once: signed in, the local endpoint, a UX page in suggest mode with a budget, a
// persona with a team, extra folders, an effort and a resumed session.
TurnCommandInput everything(const char* provider) {
  db::Thread t = thread(provider, "edit");
  t.session_id = "sess-9";
  t.effort = "high";
  // The page in suggest mode brings the list of refused tools and the design paragraph; capCents
  // 150 becomes the budget "1.50".
  t.origin = Json{{"pageId", "p1"}, {"pageKind", "ux"}, {"pageMode", "suggest"}, {"capCents", 150}};
  TurnCommandInput in = input(std::move(t), true);
  in.cloud_mcp = CloudMcpAccess{"https://cloud.example/mcp", "cloud-token"};
  db::Persona p;
  p.id = "p";
  p.name = "Ada";
  p.role = "reviewer";
  p.instructions = "Be kind.";
  // Played by "agent", this one is handed to claude as a real subagent. The Designer below is
  // played by "me" and appears only in the prompt, as a role reached through ask_person.
  db::Subagent helper = subagent("Code Helper", "agent", "read");
  helper.max_parallel = 2;
  // The cap shows up twice as $1.50: in the persona's list of team limits and in the helper's own
  // prompt.
  helper.cap_cents = 150;
  helper.model = "haiku";
  db::Subagent me = subagent("Designer", "me", "edit");
  in.persona = TurnPersona{p, {helper, me}};
  // The space in "repo one" shows that each folder travels as one argument, with no shell quoting.
  in.writable_roots = {"/w/root", "/w/repo one"};
  return in;
}

TEST(AgentCommandGolden, ClaudeWithEverything) {
  auto cmd = build_agent_command(everything("claude"));
  ASSERT_TRUE(cmd) << cmd.error();
  // The persona's text is spelled out in full here, while the codex test takes it from
  // persona_prompt; a change of wording therefore fails in this test.
  const std::string persona =
      "You are Ada, reviewer.\n\nBe kind.\n\nYour team also has roles the person at this machine "
      "plays:\n- Designer — Does Designer\nTo hand one of them a task, call the tool ask_person "
      "(server pelko-desktop) with the role, the question and your drafts if you have some; wait "
      "for the answer, which is that role's result.\n\nLimits of your team:\n- Code Helper: call "
      "it at most 2 at once; a call should stay under $1.50";
  // The key is the name in lower case with a hyphen for the space. Read access turns into the four
  // reading tools, and the Designer is absent because a person plays that role.
  const std::string agents =
      R"({"code-helper":{"description":"Does Code Helper","model":"haiku","prompt":"You are Code )"
      R"(Helper.\n\nKeep each task under $1.50 of model use: when it would cost more, stop and )"
      R"(return what you have, saying what is left.","tools":["Read","Grep","Glob","LS"]}})";
  const std::string disallowed =
      "mcp__pelko__review_initiative_gate,mcp__pelko__apply_design_changes,mcp__pelko__save_ux,"
      "mcp__pelko__save_screen,mcp__pelko__delete_ux,mcp__pelko__move_ux,mcp__pelko__save_ux_"
      "token,mcp__pelko__delete_ux_token,mcp__pelko__create_ux_transition,mcp__pelko__delete_ux_"
      "transition";
  // Taken from the function itself, so the full comparison can't catch a wrong paragraph; the
  // check that follows at least makes sure the persona's name is in it.
  std::string design = design_paragraph(everything("claude").persona->persona);
  EXPECT_THAT(design, ::testing::HasSubstr("Your agent name is Ada."));
  // The system prompt has a fixed order: browser paragraph, persona, design, then namespace, with
  // an empty line between the parts. The two servers share one --mcp-config argument.
  Args expected = concat({kClaudeBase,
                          {"acceptEdits",
                           "--model",
                           "m1",
                           "--resume",
                           "sess-9",
                           "--effort",
                           "high",
                           "--mcp-config",
                           kPath,
                           "--disallowedTools",
                           disallowed,
                           "--allowedTools",
                           kAllowed,
                           "--append-system-prompt",
                           kB + "\n\n" + persona + "\n\n" + design + "\n\n" + kNs,
                           "--permission-prompt-tool",
                           "mcp__pelko-desktop__approve",
                           "--agents",
                           agents,
                           "--add-dir",
                           "/w/root",
                           "--add-dir",
                           "/w/repo one",
                           "--max-budget-usd",
                           "1.50"}});
  EXPECT_EQ(cmd->args, expected);
  EXPECT_EQ(cmd->env, kPromptEnv);
  ASSERT_TRUE(cmd->settings_file);
  EXPECT_EQ(cmd->settings_file->path, kPath);
  // Both servers are merged into one file. The cloud token travels in a header there, while the
  // local token is part of the address.
  EXPECT_EQ(cmd->settings_file->json,
            R"({"mcpServers":{"pelko":{"headers":{"Authorization":"Bearer cloud-token"},)"
            R"("type":"http","url":"https://cloud.example/mcp"},"pelko-desktop":{"type":"http",)"
            R"("url":")" +
                kUrl + R"("}}})");
}

TEST(AgentCommandGolden, CodexWithEverything) {
  auto cmd = build_agent_command(everything("codex"));
  ASSERT_TRUE(cmd) << cmd.error();
  // A second, equal input, since the first one was a temporary passed straight to the builder.
  auto in = everything("codex");
  std::string prompt = kB + "\n\n" + persona_prompt(in.persona->persona, in.persona->subagents) +
                       "\n\n" + design_paragraph(in.persona->persona) + "\n\n" + kNs;
  // "resume" and the session must directly follow "exec", because it is a subcommand. The
  // exclusion list names both token variables at once, so the local part is put together without
  // kCodexLocal, which would add a second list. The team's agents and the budget have no codex
  // arguments.
  Args expected = concat(
      {{"exec", "resume", "sess-9", "--json", "--skip-git-repo-check", "-c",
        "sandbox_mode=\"workspace-write\"", "-m", "m1", "-c", "model_reasoning_effort=\"high\"",
        "-c", "mcp_servers.pelko.url=\"https://cloud.example/mcp\"", "-c",
        "mcp_servers.pelko.bearer_token_env_var=\"PELKO_DESKTOP_MCP_BEARER\"", "-c",
        "shell_environment_policy.exclude=[\"PELKO_DESKTOP_MCP_BEARER\",\"PELKO_DESKTOP_LOCAL_MCP_"
        "BEARER\"]",
        "-c",
        "mcp_servers.pelko.disabled_tools=[\"review_initiative_gate\",\"apply_design_changes\","
        "\"save_ux\",\"save_screen\",\"delete_ux\",\"move_ux\",\"save_ux_token\",\"delete_ux_"
        "token\",\"create_ux_transition\",\"delete_ux_transition\"]"},
       kCodexLocalServer,
       kCodexLocalRest,
       {"-c", "developer_instructions=" + js(prompt), "-c",
        "sandbox_workspace_write.writable_roots=[\"/w/root\",\"/w/repo one\"]", "-"}});
  EXPECT_EQ(cmd->args, expected);
  // The cloud variable comes first, in the order the servers are added.
  EXPECT_EQ(cmd->env, (Env{{"PELKO_DESKTOP_MCP_BEARER", "cloud-token"},
                           {"PELKO_DESKTOP_LOCAL_MCP_BEARER", "secret-tok"}}));
  EXPECT_FALSE(cmd->settings_file);
  for (const auto& arg : cmd->args) {
    EXPECT_THAT(arg, ::testing::Not(::testing::HasSubstr("secret-tok")));
    EXPECT_THAT(arg, ::testing::Not(::testing::HasSubstr("cloud-token")));
  }
}

TEST(AgentCommandGolden, CloudWithoutLocalEndpoint) {
  auto in = input(thread("claude", "full"), false);
  in.cloud_mcp = CloudMcpAccess{"https://c/mcp", "tok"};
  // A job is no page and full access may change designs, so no tool is refused and
  // --disallowedTools is absent.
  in.thread.origin = Json{{"jobId", "j"}};
  auto cmd = build_agent_command(in);
  ASSERT_TRUE(cmd);
  // Even with full access there is no approval tool or list of allowed tools, because both refer
  // to the local server.
  EXPECT_EQ(cmd->args, concat({kClaudeBase,
                               {"bypassPermissions", "--model", "m1", "--mcp-config", kPath,
                                "--append-system-prompt", kNs}}));
  // The tool timeout comes with the local server; the cloud server alone doesn't set it.
  EXPECT_TRUE(cmd->env.empty());
  EXPECT_EQ(
      cmd->settings_file->json,
      R"({"mcpServers":{"pelko":{"headers":{"Authorization":"Bearer tok"},"type":"http","url":"https://c/mcp"}}})");

  in.thread.provider = "codex";
  cmd = build_agent_command(in);
  ASSERT_TRUE(cmd);
  // The same input with another provider: the token moves from the settings file to the
  // environment.
  EXPECT_EQ(cmd->env, (Env{{"PELKO_DESKTOP_MCP_BEARER", "tok"}}));
  EXPECT_EQ(cmd->args.back(), "-");
}

// A thread that may not change its design keeps the cloud's design write tools from its agent:
// in Suggest or Comment mode, and with read access whatever its page.
TEST(AgentCommand, ThreadsThatMayNotChangeADesignCannotCallTheCloudsDesignWriteTools) {
  // The order matters, since the test compares complete lists and not sets.
  const std::string writes =
      "apply_design_changes,save_ux,save_screen,delete_ux,move_ux,save_ux_token,delete_ux_token,"
      "create_ux_transition,delete_ux_transition";
  struct Case {
    const char* access;
    const char* origin;  // null: none
    std::string tools;   // empty: no flag at all
  };
  // Two rules add up. An origin with a page refuses review_initiative_gate, whatever the page's
  // kind; read access, or a page in comment or suggest mode, refuses the design writes. An edit
  // thread on a live page therefore loses only the gate tool, and a full thread without an origin
  // loses nothing.
  const Case cases[] = {
      {"read", nullptr, writes},
      {"read", R"({"jobId":"j"})", writes},
      {"read", R"({"pageId":"d1","pageKind":"ux","pageMode":"live"})",
       "review_initiative_gate," + writes},
      {"read", R"({"pageId":"d1","pageKind":"ux","pageMode":"suggest"})",
       "review_initiative_gate," + writes},
      {"read", R"({"pageId":"doc","pageKind":"doc"})", "review_initiative_gate," + writes},
      {"edit", R"({"pageId":"d1","pageKind":"ux","pageMode":"comment"})",
       "review_initiative_gate," + writes},
      {"edit", R"({"pageId":"d1","pageKind":"ux","pageMode":"live"})", "review_initiative_gate"},
      {"full", nullptr, ""},
  };
  auto split = [](const std::string& list) {
    Args out;
    for (std::size_t start = 0; start < list.size();) {
      // Without a further comma find returns npos, and min turns that into the end of the list.
      // For "a,b" the items start at 0 and 2; then start becomes 4, past the size of 3, and the
      // loop ends. An empty list gives no items.
      std::size_t comma = std::min(list.find(',', start), list.size());
      out.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
    return out;
  };
  for (const Case& c : cases) {
    // The origin may be null, which must not be added to a string, so "none" takes its place.
    const std::string label = std::string(c.access) + " " + (c.origin ? c.origin : "none");
    auto in = input(thread("claude", c.access), true);
    in.cloud_mcp = CloudMcpAccess{"https://c/mcp", "tok"};
    if (c.origin) in.thread.origin = Json::parse(c.origin);
    auto claude = build_agent_command(in);
    ASSERT_TRUE(claude) << claude.error();
    auto flag = std::ranges::find(claude->args, "--disallowedTools");
    in.thread.provider = "codex";
    auto codex = build_agent_command(in);
    ASSERT_TRUE(codex) << codex.error();
    auto disabled = std::ranges::find_if(codex->args, [](const std::string& a) {
      return a.starts_with("mcp_servers.pelko.disabled_tools=");
    });
    // With nothing to refuse, the argument must be missing entirely, not present with an empty
    // list.
    if (c.tools.empty()) {
      EXPECT_EQ(flag, claude->args.end()) << label;
      EXPECT_EQ(disabled, codex->args.end()) << label;
      continue;
    }
    ASSERT_NE(flag, claude->args.end()) << label;
    Args named;
    // claude needs each tool's full name with the server in front; codex gets the bare names,
    // because its setting already belongs to the pelko server.
    for (const auto& tool : split(c.tools)) named.push_back("mcp__pelko__" + tool);
    EXPECT_EQ(split(*std::next(flag)), named) << label;
    ASSERT_NE(disabled, codex->args.end()) << label;
    EXPECT_EQ(*disabled, "mcp_servers.pelko.disabled_tools=" + dump(Json(split(c.tools)))) << label;
  }
}

TEST(AgentCommand, PersonaWithoutTextStillGivesAgents) {
  auto in = input(thread("claude", "read"), false);
  in.namespace_paragraph = "";
  db::Persona empty;
  // With a blank persona and an empty namespace paragraph there is no system prompt argument, yet
  // the subagent is still passed. Its edit access gives no "tools" key, unlike the read access of
  // the Code Helper.
  in.persona = TurnPersona{empty, {subagent("Rev", "agent", "edit")}};
  auto cmd = build_agent_command(in);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->args, concat({kClaudeBase,
                               {"plan", "--model", "m1", "--agents",
                                R"({"rev":{"description":"Does Rev","prompt":"You are Rev."}})"}}));
}

TEST(AgentCommand, NoModelNoSessionNoEffort) {
  auto t = thread("codex", "read");
  t.model = "";
  auto in = input(t, false);
  // Spaces and line breaks alone count as no text, so no developer_instructions argument is
  // expected.
  in.namespace_paragraph = " \n ";
  auto cmd = build_agent_command(in);
  ASSERT_TRUE(cmd);
  // An empty model leaves out "-m" altogether, and the "-" still closes the list.
  EXPECT_EQ(cmd->args, (Args{"exec", "--json", "--skip-git-repo-check", "-c",
                             "sandbox_mode=\"read-only\"", "-"}));
}

TEST(AgentCommand, RefusesUnknownProviderAndEffort) {
  auto cmd = build_agent_command(input(thread("gemini", "edit"), true));
  ASSERT_FALSE(cmd);
  // The message quotes the provider as it was given.
  EXPECT_EQ(cmd.error(), "Pelko Desktop does not know the agent \"gemini\".");

  // The accepted levels depend on the provider: "ultra" passes for codex and fails for claude,
  // while "low" passes for both.
  struct Case {
    const char* provider;
    const char* effort;
    bool ok;
  } cases[] = {{"claude", "ultra", false}, {"codex", "ultra", true},  {"claude", "low", true},
               {"codex", "low", true},     {"claude", "xhigh", true}, {"codex", "bogus", false}};
  for (const auto& c : cases) {
    auto t = thread(c.provider, "edit");
    t.effort = c.effort;
    auto r = build_agent_command(input(t, false));
    EXPECT_EQ(r.has_value(), c.ok) << c.provider << "/" << c.effort;
    if (!r) {
      EXPECT_EQ(r.error(), "Unknown effort level for this provider.");
    }
  }
}

// Whole cents become dollars with two decimals: 5 gives "0.05" and 12345 gives "123.45". Zero, a
// negative number, the fraction form 150.0, a string, or an origin that isn't an object gives no
// budget, and the command is still built.
TEST(AgentCommand, BudgetFromTheOriginCap) {
  struct Case {
    const char* origin;
    std::optional<std::string> amount;
  } cases[] = {{R"({"capCents":1})", "0.01"},
               {R"({"capCents":5})", "0.05"},
               {R"({"capCents":150})", "1.50"},
               {R"({"capCents":12345})", "123.45"},
               {R"({"capCents":150.0})", {}},
               {R"({"capCents":0})", {}},
               {R"({"capCents":-5})", {}},
               {R"({"capCents":"150"})", {}},
               {R"([150])", {}}};
  for (const auto& c : cases) {
    auto t = thread("claude", "read");
    t.origin = Json::parse(c.origin);
    auto cmd = build_agent_command(input(t, false));
    ASSERT_TRUE(cmd);
    auto it = std::ranges::find(cmd->args, "--max-budget-usd");
    if (c.amount) {
      ASSERT_NE(it, cmd->args.end()) << c.origin;
      EXPECT_EQ(*std::next(it), *c.amount);
    } else {
      EXPECT_EQ(it, cmd->args.end()) << c.origin;
    }
    // The same origin on a codex thread: the cap never becomes this flag there, even when it is
    // valid.
    t.provider = "codex";
    cmd = build_agent_command(input(t, false));
    EXPECT_EQ(std::ranges::find(cmd->args, "--max-budget-usd"), cmd->args.end());
  }
}

TEST(AgentCommand, CodexInstructionsSurviveAnyText) {
  AgentCommand cmd = *base_agent_command("codex", "edit", "", "");
  // Holds what a quoted value must escape or carry through: quotes, a backslash, control
  // characters and a letter outside ASCII.
  std::string odd = "quote \" backslash \\ newline \n tab \t del \x7f bell \x07 ü";
  add_system_prompt(cmd, "codex", odd);
  add_system_prompt(cmd, "codex", "second");
  // Five base arguments, "-c", one instructions value and the closing "-" make eight. The second
  // text joined the first value; a pair of its own would have made ten.
  ASSERT_EQ(cmd.args.size(), 8u);
  EXPECT_EQ(cmd.args[5], "-c");
  const std::string& arg = cmd.args[6];
  ASSERT_TRUE(arg.starts_with("developer_instructions="));
  // JSON allows a raw DEL character inside a string but TOML doesn't, so it has to be escaped as
  // well.
  EXPECT_EQ(arg.find('\x7f'), std::string::npos);
  // 23 is the length of "developer_instructions=". The rest must parse back to both texts with an
  // empty line between them.
  EXPECT_EQ(Json::parse(arg.substr(23)).get<std::string>(), odd + "\n\nsecond");
  EXPECT_EQ(cmd.args.back(), "-");
}

// The first step creates the file and its argument. The second adds its server to the same JSON,
// and its own path goes unused.
TEST(AgentCommand, OneSettingsFileNamedByTheFirstPath) {
  AgentCommand cmd = *base_agent_command("claude", "edit", "", "");
  add_cloud_mcp_config(cmd, "claude", {"https://c/mcp", "tok"}, "/first.json");
  add_local_mcp_config(cmd, "claude", "http://l", "/second.json");
  EXPECT_EQ(std::ranges::count(cmd.args, "--mcp-config"), 1);
  EXPECT_EQ(*std::next(std::ranges::find(cmd.args, "--mcp-config")), "/first.json");
  EXPECT_EQ(cmd.settings_file->path, "/first.json");
  EXPECT_EQ(cmd.settings_file->json,
            R"({"mcpServers":{"pelko":{"headers":{"Authorization":"Bearer tok"},"type":"http",)"
            R"("url":"https://c/mcp"},"pelko-desktop":{"type":"http","url":"http://l"}}})");
}

TEST(AgentCommand, UnreadableSettingsAreReplacedWhenTheLocalServerIsAdded) {
  AgentCommand cmd = *base_agent_command("claude", "edit", "", "");
  // Set by hand, without the --mcp-config argument that normally comes with it. The step takes an
  // existing settings file as already named on the command line, so it adds no argument, and the
  // count below stays at zero.
  cmd.settings_file = PrivateSettings{"/first.json", "not json"};
  add_local_mcp_config(cmd, "claude", "http://l", "/second.json");
  EXPECT_EQ(cmd.settings_file->path, "/first.json");
  // The text that didn't parse is dropped and a fresh object is started, but the path is kept.
  EXPECT_EQ(cmd.settings_file->json,
            R"({"mcpServers":{"pelko-desktop":{"type":"http","url":"http://l"}}})");
  EXPECT_EQ(std::ranges::count(cmd.args, "--mcp-config"), 0);
}

// A split needs exactly a token and a thread id after /mcp/. For "/mcp/secret-tok/t-1" the token
// is taken out and "/mcp/t-1" remains; an empty part, a missing part or a ".." segment gives
// nullopt.
TEST(AgentCommand, LocalAddressSplitsIntoAddressAndToken) {
  struct Case {
    const char* url;
    std::optional<LocalMcpBearer> split;
  } cases[] = {
      {"http://127.0.0.1:4100/mcp/secret-tok/t-1",
       LocalMcpBearer{"http://127.0.0.1:4100/mcp/t-1", "secret-tok"}},
      {"http://127.0.0.1:1/mcp/ab12/../x", std::nullopt},
      {"http://127.0.0.1:1/mcp/tok/", std::nullopt},
      {"http://127.0.0.1:1/mcp//t-1", std::nullopt},
      {"http://127.0.0.1:1/mcp/t-1", std::nullopt},
      {"http://l", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto split = local_mcp_bearer(c.url);
    ASSERT_EQ(split.has_value(), c.split.has_value());
    // Rows that expect no split are done once both sides agree there is none.
    if (!split) continue;
    EXPECT_EQ(split->url, c.split->url);
    EXPECT_EQ(split->token, c.split->token);
  }
}

// An address without a token of ours goes as it is, and no variable joins the environment.
TEST(AgentCommand, CodexTakesAnotherLocalAddressAsItIs) {
  AgentCommand cmd = *base_agent_command("codex", "edit", "", "");
  add_local_mcp_config(cmd, "codex", "http://l", "/unused.json");
  EXPECT_THAT(cmd.args, ::testing::Contains("mcp_servers.pelko-desktop.url=\"http://l\""));
  // Without a token the bearer setting is left out too, as it would name a variable that isn't
  // set.
  EXPECT_THAT(cmd.args, ::testing::Not(::testing::Contains(::testing::HasSubstr("bearer"))));
  EXPECT_TRUE(cmd.env.empty());
}

TEST(AgentCommand, SmallTexts) {
  EXPECT_EQ(local_mcp_url(4100, "secret-tok", "t-1"), kUrl);
  EXPECT_EQ(private_settings_path("/tmp", "t-1", 5), "/tmp/pelko-desktop-mcp-t-1-5.json");
  // In the thread id each dot and slash becomes "_", so "../x/y" turns into "___x_y" and the file
  // stays directly in the given folder.
  EXPECT_EQ(private_settings_path("/tmp", "../x/y", 5), "/tmp/pelko-desktop-mcp-___x_y-5.json");
  // The first "codex" and the second play different parts: the message has the agent's name with a
  // capital letter and the command as typed. When a path was found, it is passed through
  // unchanged.
  auto missing = agent_not_installed_error(std::nullopt, "codex", "codex");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Codex is not installed on this machine (no `codex` command was found).");
  EXPECT_EQ(*agent_not_installed_error(std::filesystem::path("/bin/x"), "claude", "claude"),
            "/bin/x");
}

class PrivateSettingsFile : public ::testing::Test {
 protected:
  db::testing::TempDir dir_;
  // Built from dir_, so it must be declared after it: members are initialized in order of
  // declaration.
  std::filesystem::path file_ = dir_.path() / "pelko-desktop-mcp-t-1.json";
};

TEST_F(PrivateSettingsFile, WrittenPrivateAndWholeWhateverTheUmask) {
  // Mask 0000 removes nothing, so extra permission bits would show. Mask 0277 would cut a
  // requested 0600 down to 0400. Getting 0600 both times proves that the final mode doesn't depend
  // on the umask.
  for (mode_t mask : {0000, 0277}) {
    auto file = dir_.path() / ("umask-" + std::to_string(mask) + ".json");
    // The umask belongs to the whole process, so it is put back before the assertion below can
    // leave the test.
    mode_t old = ::umask(mask);
    auto ok = write_private_settings(file, R"({"mcpServers":{}})");
    ::umask(old);
    ASSERT_TRUE(ok) << ok.error();
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link would not pass as a regular file.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << mask;
    EXPECT_EQ(db::testing::read_file(file), R"({"mcpServers":{}})");
  }
}

TEST_F(PrivateSettingsFile, NeverOverwritesOrFollowsALink) {
  { std::ofstream(file_) << "old"; }
  // An existing file is an error, not something to replace, and its content must survive the
  // attempt.
  auto exists = write_private_settings(file_, "new");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error(), "The agent's private settings could not be written: File exists");
  EXPECT_EQ(db::testing::read_file(file_), "old");

  auto target = dir_.path() / "target";
  auto link = dir_.path() / "link.json";
  // The target doesn't exist yet. An ordinary create would follow the link and make it, so the
  // check on target shows that the link wasn't followed.
  std::filesystem::create_symlink(target, link);
  auto dangling = write_private_settings(link, "secret");
  ASSERT_FALSE(dangling);
  EXPECT_THAT(dangling.error(),
              ::testing::StartsWith("The agent's private settings could not be written: "));
  EXPECT_FALSE(std::filesystem::exists(target));

  { std::ofstream(target) << "kept"; }
  // Now the link leads to a real file, and the write must still fail and leave that file as it
  // was.
  EXPECT_FALSE(write_private_settings(link, "secret"));
  EXPECT_EQ(db::testing::read_file(target), "kept");
}

TEST_F(PrivateSettingsFile, MissingFolderFails) {
  // The parent folder isn't created on demand; the system's error text is appended to the fixed
  // message.
  auto r = write_private_settings(dir_.path() / "none" / "f.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "The agent's private settings could not be written: No such file or directory");
}

}  // namespace
}  // namespace pelko::agent
