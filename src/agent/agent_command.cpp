/*
 * Assembles the command of one agent turn in stages: a base command is made for the provider, then
 * each builder edits the same AgentCommand in place. Options for claude are appended, while those
 * for codex go in front of its closing "-". Several builders merge with what an earlier one left,
 * namely the system prompt, the codex exclude list and the claude settings file, so their order
 * matters. The settings file is only described in the command; writing it to disk is a separate
 * call.
 */
#include "agent/agent_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ranges>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/agent_text.h"
#include "personas/personas.h"
#include "platform/fd.h"
#include "platform/text.h"

namespace pelko::agent {

namespace {

// These prefixes serve both to write an argument and to find it again later, so a second call can
// extend the first one's value instead of adding a competing override.
constexpr std::string_view kDeveloperInstructions = "developer_instructions=";
constexpr std::string_view kShellExclude = "shell_environment_policy.exclude=";

bool is_claude(std::string_view provider) {
  return provider == "claude";
}
bool is_codex(std::string_view provider) {
  return provider == "codex";
}

// Inserts before the trailing "-" that ends every codex command line.
void insert_codex(AgentCommand& cmd, std::initializer_list<std::string> args) {
  // Options keep the order of the calls: inserting A and then B gives "... A B -". The last
  // argument is not inspected, so a codex command must already end in "-" when this runs.
  auto at = cmd.args.empty() ? cmd.args.end() : std::prev(cmd.args.end());
  cmd.args.insert(at, args.begin(), args.end());
}

std::string codex_string_list(const std::vector<std::string>& items) {
  return fmt::format("[{}]", fmt::join(items | std::views::transform(codex_string), ","));
}

// Adds `variable` to the variables codex withholds from the commands it runs (one list for all).
void keep_from_codex_commands(AgentCommand& cmd, std::string_view variable) {
  auto it = std::ranges::find_if(cmd.args,
                                 [](const std::string& a) { return a.starts_with(kShellExclude); });
  if (it == cmd.args.end()) {
    insert_codex(cmd,
                 {"-c", std::string(kShellExclude) + codex_string_list({std::string(variable)})});
    return;
  }
  // The list written by codex_string_list is valid JSON as well as TOML, which is why it can be
  // parsed back here. A value that does not parse as an array contributes no names, and the list
  // then holds just the new variable.
  auto earlier = parse_json(std::string_view(*it).substr(kShellExclude.size()));
  std::vector<std::string> names;
  if (earlier && earlier->is_array()) {
    for (const auto& name : *earlier) {
      if (name.is_string()) names.push_back(name.get<std::string>());
    }
  }
  names.emplace_back(variable);
  *it = std::string(kShellExclude) + codex_string_list(names);
}

// Any access other than "read" and "full", an empty one included, falls to the middle mode. The
// codex branch of base_agent_command makes the same choice with its sandbox modes.
std::string_view claude_permission_mode(std::string_view access) {
  if (access == "read") return "plan";
  if (access == "full") return "bypassPermissions";
  return "acceptEdits";
}

std::string private_settings_failure(int err) {
  return std::string(kPrivateSettingsFailed) + fd::errno_text(err);
}

}  // namespace

std::string codex_string(std::string_view text) {
  // JSON escapes are also TOML basic-string escapes; TOML refuses a raw DEL, JSON allows it.
  std::string quoted = dump(Json(std::string(text)));
  // The quotes around the value are part of the result, so callers must not add their own. The
  // replacement is itself a JSON escape, so a value written here can still be read back with
  // parse_json.
  std::string out;
  out.reserve(quoted.size());
  for (char c : quoted) {
    if (c == '\x7f') {
      out += "\\u007f";
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<AgentCommand, std::string> base_agent_command(std::string_view provider,
                                                            std::string_view access,
                                                            std::string_view model,
                                                            std::string_view session_id) {
  AgentCommand cmd;
  if (is_claude(provider)) {
    cmd.program = "claude";
    cmd.args = {"-p",
                "--output-format",
                "stream-json",
                "--verbose",
                "--include-partial-messages",
                "--permission-mode",
                std::string(claude_permission_mode(access))};
    if (!model.empty()) cmd.args.insert(cmd.args.end(), {"--model", std::string(model)});
    if (!session_id.empty()) cmd.args.insert(cmd.args.end(), {"--resume", std::string(session_id)});
    return cmd;
  }
  if (is_codex(provider)) {
    cmd.program = "codex";
    cmd.args = {"exec"};
    // The subcommand and its session id must directly follow "exec", before the options, giving
    // "exec resume <id> --json ...".
    if (!session_id.empty()) cmd.args.insert(cmd.args.end(), {"resume", std::string(session_id)});
    cmd.args.insert(cmd.args.end(), {"--json", "--skip-git-repo-check"});
    // The inner quotes belong to the value, since the text after "=" is read as TOML.
    if (access == "read") {
      cmd.args.insert(cmd.args.end(), {"-c", "sandbox_mode=\"read-only\""});
    } else if (access == "full") {
      cmd.args.emplace_back("--dangerously-bypass-approvals-and-sandbox");
    } else {
      cmd.args.insert(cmd.args.end(), {"-c", "sandbox_mode=\"workspace-write\""});
    }
    if (!model.empty()) cmd.args.insert(cmd.args.end(), {"-m", std::string(model)});
    // This must remain the last argument, because insert_codex places all later options in front
    // of it. It makes codex read the prompt from standard input.
    cmd.args.emplace_back("-");
    return cmd;
  }
  return std::unexpected(fmt::format("Pelko Desktop does not know the agent \"{}\".", provider));
}

CommandResult add_effort_arg(AgentCommand& cmd, std::string_view provider,
                             std::string_view effort) {
  // The check comes before any change, so a refused level leaves the command as it was. An empty
  // level that passes adds no option, which leaves the choice to the program.
  auto ok = personas::check_effort_level(provider, effort);
  if (!ok) return std::unexpected(ok.error());
  if (effort.empty()) return {};
  if (is_claude(provider)) {
    cmd.args.insert(cmd.args.end(), {"--effort", std::string(effort)});
  } else if (is_codex(provider)) {
    insert_codex(cmd, {"-c", "model_reasoning_effort=" + codex_string(effort)});
  }
  return {};
}

void add_cloud_mcp_config(AgentCommand& cmd, std::string_view provider,
                          const CloudMcpAccess& access, const std::filesystem::path& path) {
  if (is_claude(provider)) {
    // A braced list whose entries are pairs starting with a string becomes a JSON object, so
    // "headers" holds {"Authorization": "Bearer ..."}. The token goes into the file's text, and
    // the command line carries just the file's path.
    Json server = {{"headers", {{"Authorization", "Bearer " + access.token}}},
                   {"type", "http"},
                   {"url", access.url}};
    Json settings = {{"mcpServers", {{std::string(kCloudServerName), std::move(server)}}}};
    // This replaces any settings already present, whereas add_local_mcp_config merges into them.
    // The cloud server therefore has to be added first, or the local entry would be lost.
    cmd.settings_file = PrivateSettings{path, dump(settings)};
    cmd.args.insert(cmd.args.end(), {"--mcp-config", path.string()});
  } else if (is_codex(provider)) {
    insert_codex(
        cmd,
        {"-c", fmt::format("mcp_servers.{}.url={}", kCloudServerName, codex_string(access.url)),
         "-c",
         fmt::format("mcp_servers.{}.bearer_token_env_var=\"{}\"", kCloudServerName,
                     kBearerVariable)});
    keep_from_codex_commands(cmd, kBearerVariable);
    // Codex is told the variable's name on its command line and finds the token in its
    // environment. The exclude list set just above keeps the token from the shell commands that
    // codex runs.
    cmd.env.emplace_back(std::string(kBearerVariable), access.token);
  }
}

void add_disallowed_tools(AgentCommand& cmd, std::string_view provider,
                          const std::optional<Json>& origin, std::string_view access) {
  auto tools = cloud_disallowed_tools(origin, access);
  if (tools.empty()) return;
  if (is_claude(provider)) {
    std::vector<std::string> names;
    // For claude a tool's name carries its server, as in "mcp__<server>__review_initiative_gate".
    // Codex takes the bare names, because its list already sits under the server's own key.
    for (const auto& t : tools) names.push_back(fmt::format("mcp__{}__{}", kCloudServerName, t));
    cmd.args.insert(cmd.args.end(),
                    {"--disallowedTools", fmt::format("{}", fmt::join(names, ","))});
  } else if (is_codex(provider)) {
    insert_codex(cmd, {"-c", fmt::format("mcp_servers.{}.disabled_tools={}", kCloudServerName,
                                         codex_string_list(tools))});
  }
}

std::string local_mcp_url(int port, std::string_view token, std::string_view thread_id) {
  return fmt::format("http://127.0.0.1:{}/mcp/{}/{}", port, token, thread_id);
}

std::optional<LocalMcpBearer> local_mcp_bearer(std::string_view url) {
  constexpr std::string_view kMcp = "/mcp/";
  std::size_t at = url.find(kMcp);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(at + kMcp.size());
  std::size_t slash = rest.find('/');
  // A slash at position 0 means an empty token, and no slash means the thread id is missing. The
  // test below also refuses an empty id or a further path segment, so a split happens only when
  // both parts are unambiguous.
  if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
  std::string_view thread_id = rest.substr(slash + 1);
  if (thread_id.empty() || thread_id.find('/') != std::string_view::npos) return std::nullopt;
  return LocalMcpBearer{fmt::format("{}{}{}", url.substr(0, at), kMcp, thread_id),
                        std::string(rest.substr(0, slash))};
}

void add_local_mcp_config(AgentCommand& cmd, std::string_view provider, std::string_view url,
                          const std::filesystem::path& path) {
  if (is_claude(provider)) {
    std::filesystem::path file = path;
    Json settings = Json::object();
    // When the cloud step already made a settings file, its path is kept and the path argument is
    // ignored. That step has also put "--mcp-config" on the command line, so the flag is added
    // only in the other case.
    if (cmd.settings_file) {
      file = cmd.settings_file->path;
      auto parsed = parse_json(cmd.settings_file->json);
      if (parsed && parsed->is_object()) settings = std::move(*parsed);
    } else {
      cmd.args.insert(cmd.args.end(), {"--mcp-config", path.string()});
    }
    // Indexing a missing key creates it as null, which this test then turns into an object. An
    // existing object is kept, so the cloud server's entry survives next to the local one.
    if (!settings["mcpServers"].is_object()) settings["mcpServers"] = Json::object();
    settings["mcpServers"][std::string(kLocalServerName)] = {{"type", "http"},
                                                             {"url", std::string(url)}};
    cmd.settings_file = PrivateSettings{file, dump(settings)};
    cmd.args.insert(
        cmd.args.end(),
        {"--allowedTools", fmt::format("mcp__{0}__namespace_repositories,mcp__{0}__namespace_open_"
                                       "repository",
                                       kLocalServerName)});
    cmd.env.emplace_back(std::string(kToolTimeoutVariable), "1800000");
  } else if (is_codex(provider)) {
    // An address of another form holds no token of ours and goes as it is.
    auto bearer = local_mcp_bearer(url);
    std::string address = bearer ? bearer->url : std::string(url);
    // The address is escaped as a string value, so a quote or backslash in it cannot end the value
    // early.
    insert_codex(
        cmd, {"-c", fmt::format("mcp_servers.{}.url={}", kLocalServerName, codex_string(address))});
    if (bearer) {
      insert_codex(cmd, {"-c", fmt::format("mcp_servers.{}.bearer_token_env_var=\"{}\"",
                                           kLocalServerName, kLocalBearerVariable)});
      keep_from_codex_commands(cmd, kLocalBearerVariable);
      cmd.env.emplace_back(std::string(kLocalBearerVariable), bearer->token);
    }
    // These overrides apply whether or not a token could be split from the address.
    insert_codex(cmd, {"-c", fmt::format("mcp_servers.{}.tool_timeout_sec=1800", kLocalServerName),
                       "-c", "plugins.\"browser@openai-bundled\".enabled=false", "-c",
                       "plugins.\"unified-computer-use@openai-bundled\".enabled=false", "-c",
                       "mcp_servers.cua_repl={command=\"node\",enabled=false}"});
  }
  // In a full build this is the first text added to the system prompt, so persona, design and
  // namespace paragraphs follow it.
  add_system_prompt(cmd, provider, kBrowserParagraph);
}

void add_permission_prompt_tool(AgentCommand& cmd, std::string_view provider) {
  if (!is_claude(provider)) return;
  cmd.args.insert(cmd.args.end(),
                  {"--permission-prompt-tool", fmt::format("mcp__{}__approve", kLocalServerName)});
  // add_local_mcp_config has already set this variable to 1800000, and the later entry wins, so
  // this call must come after it. The approve tool named above also lives on the server which that
  // call configures.
  cmd.env.emplace_back(std::string(kToolTimeoutVariable), "86400000");
}

void add_system_prompt(AgentCommand& cmd, std::string_view provider, std::string_view text) {
  // Returning here keeps a blank text from leaving an empty option or a stray separator in the
  // prompt.
  if (text::trim(text).empty()) return;
  if (is_claude(provider)) {
    auto it = std::ranges::find(cmd.args, "--append-system-prompt");
    // The flag's value is the argument after it, so that one must exist before it is extended.
    // Adding "B" to "A" gives "A", an empty line, then "B" in one argument.
    if (it != cmd.args.end() && std::next(it) != cmd.args.end()) {
      auto& value = *std::next(it);
      value = value + "\n\n" + std::string(text);
      return;
    }
    cmd.args.insert(cmd.args.end(), {"--append-system-prompt", std::string(text)});
    return;
  }
  if (!is_codex(provider)) return;
  auto it = std::ranges::find_if(
      cmd.args, [](const std::string& a) { return a.starts_with(kDeveloperInstructions); });
  if (it != cmd.args.end()) {
    // The earlier value is decoded first, joined as plain text and then encoded once. Appending to
    // the encoded form would put text behind its closing quote, and encoding it again would double
    // its escapes.
    auto earlier = parse_json(std::string_view(*it).substr(kDeveloperInstructions.size()));
    std::string joined = earlier && earlier->is_string() ? earlier->get<std::string>() : "";
    joined += "\n\n";
    joined += text;
    *it = std::string(kDeveloperInstructions) + codex_string(joined);
    return;
  }
  insert_codex(cmd, {"-c", std::string(kDeveloperInstructions) + codex_string(text)});
}

void add_agents_arg(AgentCommand& cmd, std::string_view provider, const Json& definitions) {
  if (!is_claude(provider) || !definitions.is_object() || definitions.empty()) return;
  cmd.args.insert(cmd.args.end(), {"--agents", dump(definitions)});
}

void add_writable_roots(AgentCommand& cmd, std::string_view provider,
                        const std::vector<std::string>& folders) {
  // Claude takes one flag per folder, while codex takes a single list. With no folders, neither
  // command line changes.
  if (is_claude(provider)) {
    for (const auto& f : folders) cmd.args.insert(cmd.args.end(), {"--add-dir", f});
  } else if (is_codex(provider) && !folders.empty()) {
    insert_codex(cmd,
                 {"-c", "sandbox_workspace_write.writable_roots=" + codex_string_list(folders)});
  }
}

void add_budget_arg(AgentCommand& cmd, std::string_view provider, std::int64_t cents) {
  // Codex gets no budget option. A cap of zero or less also adds none, so it means no limit here
  // rather than no spending; 1250 cents becomes "12.50".
  if (!is_claude(provider) || cents < 1) return;
  cmd.args.insert(cmd.args.end(),
                  {"--max-budget-usd", fmt::format("{:.2f}", static_cast<double>(cents) / 100.0)});
}

std::filesystem::path agent_temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) return tmp;
  return "/tmp";
}

std::filesystem::path private_settings_path(const std::filesystem::path& folder,
                                            std::string_view thread_id, std::int64_t ms) {
  std::string id;
  for (char c : thread_id) {
    // The test is per byte and ASCII only, so "../a" becomes "___a" and a two-byte character
    // becomes two underscores. Different ids can thus map to the same text.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
    id += plain ? c : '_';
  }
  return folder / fmt::format("{}{}-{}.json", kSettingsFilePrefix, id, ms);
}

CommandResult write_private_settings(const std::filesystem::path& path, std::string_view json) {
  fd::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Nothing is removed on this path: when the open fails because the file exists, that file was
  // not made by this call.
  if (file.get() < 0) return std::unexpected(private_settings_failure(errno));
  // Exactly 0600, whatever the umask.
  if (::fchmod(file.get(), 0600) != 0) {
    // The error is saved first, because unlink may overwrite errno and the message would then give
    // the wrong reason.
    int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(private_settings_failure(err));
  }
  if (!fd::write_all(file.get(), json)) {
    int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(private_settings_failure(err));
  }
  // Closing explicitly matters because some file systems report a failed write only at close, and
  // the destructor would have no way to return that error.
  if (!file.close()) {
    int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(private_settings_failure(err));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> agent_not_installed_error(
    const std::optional<std::filesystem::path>& found, std::string_view provider,
    std::string_view program) {
  if (found) return *found;
  return std::unexpected(
      fmt::format("{} is not installed on this machine (no `{}` command was found).",
                  provider_label(provider), program));
}

std::expected<AgentCommand, std::string> build_agent_command(const TurnCommandInput& in) {
  const db::Thread& t = in.thread;
  const std::string& provider = t.provider;
  auto cmd = base_agent_command(provider, t.access, t.model, t.session_id);
  if (!cmd) return cmd;
  if (auto ok = add_effort_arg(*cmd, provider, t.effort); !ok) return std::unexpected(ok.error());

  // The cloud server comes before the local one, which merges into its settings. Both calls build
  // the path from the same folder, id and time, so claude ends up with one file holding both
  // servers.
  if (in.cloud_mcp) {
    add_cloud_mcp_config(*cmd, provider, *in.cloud_mcp,
                         private_settings_path(in.temp_folder, t.id, in.now_ms));
    add_disallowed_tools(*cmd, provider, t.origin, t.access);
  }
  if (in.local_mcp_url) {
    add_local_mcp_config(*cmd, provider, *in.local_mcp_url,
                         private_settings_path(in.temp_folder, t.id, in.now_ms));
    // This stays inside the local endpoint's branch because the approve tool is served there. Read
    // access, or an unknown one, gets no prompt tool.
    if (t.access == "edit" || t.access == "full") add_permission_prompt_tool(*cmd, provider);
  }
  if (in.persona) {
    add_system_prompt(*cmd, provider, persona_prompt(in.persona->persona, in.persona->subagents));
    add_agents_arg(*cmd, provider, subagent_definitions(in.persona->subagents));
  }
  // A page of this kind adds its design paragraph even without a persona, in which case an empty
  // optional is passed on.
  if (origin_is_ux_page(t.origin)) {
    std::optional<db::Persona> persona;
    if (in.persona) persona = in.persona->persona;
    add_system_prompt(*cmd, provider, design_paragraph(persona));
  }
  add_system_prompt(*cmd, provider, in.namespace_paragraph);
  add_writable_roots(*cmd, provider, in.writable_roots);
  // An origin without a cap adds no budget, and add_budget_arg drops the cap for codex.
  if (auto cents = origin_cap_cents(t.origin)) add_budget_arg(*cmd, provider, *cents);
  return cmd;
}

}  // namespace pelko::agent
