/*
 * Answers questions about the account's workspace by two routes: GET requests with the account key
 * for the layout and the members, and MCP tool calls for work items, plans, plug-ins and document
 * sharing. The slug, the dashboard links and the project pages are all picked out of the layout.
 * The members, the account's own plug-ins, plug-in requests and document sharing need the slug
 * first, so each of those calls fetches the layout again before its own request. Slugs are checked
 * for their form before they go into a link or a tool call.
 */
#include "pelko/workspace.h"

#include <algorithm>
#include <array>

#include "pelko/account.h"
#include "pelko/cloud_client.h"
#include "pelko/env_file.h"
#include "pelko/mcp.h"
#include "platform/text.h"

namespace pelko::cloud {

namespace {

constexpr std::array<std::string_view, 4> kSections = {"ux", "docs", "planning", "marketing"};
constexpr std::size_t kMaxPluginName = 200;
constexpr std::size_t kMaxDocumentId = 100;

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The slug of the first workspace element that has a non-empty one.
std::string first_slug(const Json& layout) {
  // The first non-empty slug wins even when it is malformed. With the slugs "", "a b" and "team"
  // the result is "a b"; the callers then refuse it and do not go on to "team".
  for (const auto& ws : layout) {
    std::string slug = json_text(ws, "slug");
    if (!slug.empty()) return slug;
  }
  return {};
}

}  // namespace

bool is_plain_identifier(std::string_view text) {
  // The emptiness test is needed because all_of is true for an empty range. As "/", ".", "?", "%"
  // and spaces are excluded, a text that passes can stand in a URL path unescaped without changing
  // its structure.
  return !text.empty() && std::all_of(text.begin(), text.end(), is_identifier_char);
}

std::expected<Json, std::string> workspace_layout() {
  // Gives the env lines and the key together, and ends the call before any request when nobody is
  // signed in.
  auto signed_in = require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  auto layout = cloud_get(signed_in->env.lines, "/v1/workspaces/layout", signed_in->key);
  if (!layout) return std::unexpected(strip_error_code(layout.error()));
  return layout;
}

std::expected<std::string, std::string> workspace_slug() {
  auto layout = workspace_layout();
  if (!layout) return std::unexpected(layout.error());
  // Must come before first_slug, which would walk the member values of an object as if they were
  // workspaces.
  if (!layout->is_array()) return std::unexpected(std::string(kNoWorkspace));
  std::string slug = first_slug(*layout);
  if (!is_plain_identifier(slug)) return std::unexpected(std::string(kNoWorkspace));
  return slug;
}

std::expected<Json, std::string> pelko_layout() {
  return workspace_layout();
}

std::expected<std::string, std::string> pelko_dashboard_url(std::string_view section) {
  // The layout is fetched before the section is looked at, so a sign-in or cloud error is reported
  // ahead of an unknown section.
  auto layout = workspace_layout();
  if (!layout) return std::unexpected(layout.error());
  const std::string base = cloud_base_url(read_env_file(env_file_path()).lines);
  bool known = std::find(kSections.begin(), kSections.end(), section) != kSections.end();
  if (!known || !layout->is_array()) return std::unexpected(std::string(kNoWorkspaceToOpen));
  std::string slug = first_slug(*layout);
  if (!is_plain_identifier(slug)) return std::unexpected(std::string(kNoWorkspaceToOpen));
  return base + "/dashboard/w/" + slug + "/" + std::string(section);
}

std::expected<std::string, std::string> pelko_page_url(std::string_view project,
                                                       std::string_view initiative) {
  auto layout = workspace_layout();
  if (!layout) return std::unexpected(layout.error());
  const std::string base = cloud_base_url(read_env_file(env_file_path()).lines);
  // One refusal serves a malformed argument, an unusable layout and a project that the layout does
  // not hold.
  auto not_ours = [&] {
    return std::unexpected(std::string(project) + " is not a project of this Pelko account.");
  };
  if (!is_plain_identifier(project)) return not_ours();
  // Only the form of the initiative is checked; it is not looked up in the layout, so a
  // well-formed one that does not exist still gives a link.
  if (!initiative.empty() && !is_plain_identifier(initiative)) return not_ours();
  if (!layout->is_array()) return not_ours();
  for (const auto& ws : *layout) {
    const Json* projects = json_array(ws, "projects");
    if (!projects) continue;
    for (const auto& p : *projects) {
      const std::string* key = json_string_ptr(p, "key");
      if (!key || *key != project) continue;
      // The first project with this key decides, even when its workspace cannot be named.
      std::string slug = json_text(ws, "slug");
      if (!is_plain_identifier(slug)) return not_ours();
      std::string page = base + "/dashboard/w/" + slug + "/";
      // With the slug "team" and the project "PEL", the initiative "12" gives ".../w/team/i/12",
      // which leaves the project out; without an initiative the link is ".../w/team/PEL".
      if (!initiative.empty()) return page + "i/" + std::string(initiative);
      return page + std::string(project);
    }
  }
  return not_ours();
}

std::expected<Json, std::string> workspace_members() {
  auto slug = workspace_slug();
  if (!slug) return std::unexpected(slug.error());
  // workspace_slug returns only the slug, so the key is read again here; a sign-out between the
  // two steps ends the call with the sign-in error.
  auto signed_in = require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  auto members =
      cloud_get(signed_in->env.lines, "/v1/workspaces/" + encode_path_segment(*slug) + "/members",
                signed_in->key);
  if (!members) return std::unexpected(strip_error_code(members.error()));
  return members;
}

std::expected<Json, std::string> pelko_work_items(std::string_view project,
                                                  std::string_view initiative) {
  // An empty initiative is sent as an empty text, not left out.
  return call_mcp_tool("list_work_items", Json{{"project", project}, {"initiativeId", initiative}});
}

std::expected<Json, std::string> pelko_plan(std::string_view project) {
  return call_mcp_tool("list_plan", Json{{"project", project}});
}

std::expected<Json, std::string> workspace_plugins() {
  auto slug = workspace_slug();
  if (!slug) return std::unexpected(slug.error());
  auto result = call_mcp_tool("list_workspace_plugins", Json{{"workspace", *slug}});
  if (!result) return result;
  if (result->is_object() && result->contains("workspace")) return result;
  // An object with "plugins" gives up that member; anything else, such as a bare array, is taken
  // whole as the list. Either way the caller gets the same two members.
  Json plugins = result->is_object() && result->contains("plugins") ? (*result)["plugins"]
                                                                    : std::move(*result);
  return Json{{"workspace", *slug}, {"plugins", std::move(plugins)}};
}

std::expected<Json, std::string> workspace_plugins_of(std::string_view workspace) {
  auto result = call_mcp_tool("list_workspace_plugins", Json{{"workspace", workspace}});
  if (!result) return result;
  if (result->is_object() && result->contains("plugins")) return (*result)["plugins"];
  return result;
}

std::expected<Json, std::string> plugin_request_arguments(const PluginAsk& ask,
                                                          std::string_view slug) {
  std::string_view name = text::trim(ask.name);
  // Emptiness is judged on the trimmed name, but the limit counts the bytes of the untrimmed one:
  // 199 bytes with a space at each end make 201 and are refused.
  if (name.empty() || ask.name.size() > kMaxPluginName)
    return std::unexpected(std::string(kNoUsablePluginName));
  // Any other kind, the empty one included, is sent as "plugin".
  std::string kind = ask.kind == "mcp" || ask.kind == "skill" ? ask.kind : "plugin";
  // The trimmed name is what goes out. An ask whose "adds" was never set holds null there, and is
  // sent with an empty array instead.
  return Json{{"workspace", slug},
              {"agent", kPluginRequestAgent},
              {"name", name},
              {"kind", kind},
              {"marketplace", ask.marketplace},
              {"source", ask.source},
              {"version", ask.version},
              {"description", ask.description},
              {"adds", ask.adds.is_array() ? ask.adds : Json::array()},
              {"summary", ask.summary}};
}

std::expected<Json, std::string> workspace_plugin_request(const PluginAsk& ask) {
  // The workspace comes first, so a signed-out person hears that before anything about the ask.
  auto slug = workspace_slug();
  if (!slug) return std::unexpected(slug.error());
  auto arguments = plugin_request_arguments(ask, *slug);
  if (!arguments) return std::unexpected(arguments.error());
  return call_mcp_tool("request_workspace_plugin", *arguments);
}

bool is_document_id(std::string_view id) {
  return id.size() <= kMaxDocumentId && is_plain_identifier(id);
}

std::expected<Json, std::string> document_sharing(std::string_view id) {
  // Tested first, so a malformed identifier is refused without any request.
  if (!is_document_id(id)) return std::unexpected(std::string(kNotOurDocument));
  auto slug = workspace_slug();
  if (!slug) return std::unexpected(slug.error());
  auto result = call_mcp_tool("get_document_sharing", Json{{"workspace", *slug}, {"id", id}});
  if (!result) return result;
  if (result->is_null()) return Json{{"workspace", *slug}};
  // The assignment that follows needs an object: setting a member by name on an array or a text
  // would throw.
  if (!result->is_object()) return std::unexpected(std::string(kUnreadableSharing));
  (*result)["workspace"] = *slug;
  return result;
}

}  // namespace pelko::cloud
