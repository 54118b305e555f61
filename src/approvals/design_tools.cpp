/*
 * Runs design tools for a thread and decides whether a design tool may be used at all. Running
 * goes through the cloud caller to the shared design code, while the two checks return either
 * nothing or the refusal's sentence. One check covers the local "ux_" tools, the other the cloud's
 * write tools for threads with read access.
 */
#include "approvals/design_tools.h"

#include <algorithm>

#include "agent/agent_text.h"
#include "designs/design_commands.h"
#include "designs/ux_tools.h"

namespace pelko::approvals {

namespace {

constexpr std::string_view kCloudPrefix = "mcp__pelko__";

// The cloud's design write tools: those a page in Suggest mode forbids, the gate excepted.
std::vector<std::string> design_write_tools(const Json& origin) {
  // The copy's mode is overwritten, so the list is the same whatever mode the page is in. The
  // origin must be a JSON object, which the caller checks first.
  Json suggesting = origin;
  suggesting["pageMode"] = "suggest";
  auto tools = agent::page_disallowed_tools(suggesting);
  std::erase(tools, "review_initiative_gate");
  return tools;
}

}  // namespace

std::expected<Json, std::string> run_ux_tool_blocking(db::Database& db, std::string_view thread_id,
                                                      std::string_view name,
                                                      const Json& arguments) {
  // Made once, on the first call, and shared by later calls from every thread.
  static const designs::ToolCaller cloud = designs::cloud_tools();
  return designs::run_ux_tool(db, cloud, thread_id, name, arguments);
}

std::expected<void, std::string> check_design_tool(const db::Thread& thread, std::string_view rest,
                                                   const Json& input) {
  // `rest` comes without "ux_", so the prefix is put back. Only the error matters here; a
  // successful dispatch result is dropped.
  auto checked = designs::dispatch_ux_tool(thread, std::nullopt, "ux_" + std::string(rest), input);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return {};
}

std::expected<void, std::string> check_read_access_design_tool(const db::Thread& thread,
                                                               std::string_view tool) {
  if (thread.access != "read" || !thread.origin || !thread.origin->is_object()) return {};
  // "mcp__pelko-desktop__ux_x" does not match, because a hyphen follows "pelko" where the prefix
  // has an underscore; those tools pass through here unjudged.
  if (!tool.starts_with(kCloudPrefix)) return {};
  std::string_view rest = tool.substr(kCloudPrefix.size());
  auto writes = design_write_tools(*thread.origin);
  if (std::find(writes.begin(), writes.end(), rest) == writes.end()) return {};
  return std::unexpected(std::string(designs::kNotEditLive));
}

}  // namespace pelko::approvals
