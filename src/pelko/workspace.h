#pragma once
// The account's workspace as the cloud keeps it: its layout, its slug, links into the cloud's web
// app, its members, work items and plan, its plug-ins and the sharing of its documents. Nothing
// is stored; every call reads the env file anew and blocks on the cloud: run it on a task.
#include <expected>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace pelko::cloud {

// clang-format off
inline constexpr const char* kNoWorkspace = "This Pelko account has no workspace.";
inline constexpr const char* kNoWorkspaceToOpen = "This Pelko account has no workspace to open.";
inline constexpr const char* kNoUsablePluginName = "This plugin has no usable name.";
inline constexpr const char* kNotOurDocument = "This document is not one Pelko gave.";
inline constexpr const char* kPluginRequestAgent = "Pelko Desktop";
inline constexpr const char* kUnreadableSharing = "Pelko sent a sharing state this app cannot read.";
// clang-format on

// A non-empty text of ASCII letters, digits, "-" and "_" only.
bool is_plain_identifier(std::string_view text);

// GET "/v1/workspaces/layout" with the account key; "Sign in to Pelko first." without one; a
// refusal's text without its code.
std::expected<Json, std::string> workspace_layout();

// The slug of the layout's first workspace that has one, when it is a plain identifier;
// otherwise "This Pelko account has no workspace.".
std::expected<std::string, std::string> workspace_slug();

// The layout as the cloud sent it.
std::expected<Json, std::string> pelko_layout();

// "{base}/dashboard/w/{slug}/{section}" for the sections "ux", "docs", "planning", "marketing".
std::expected<std::string, std::string> pelko_dashboard_url(std::string_view section);

// The project's page, or with a non-empty initiative that initiative's page, in the workspace
// whose layout holds the project.
std::expected<std::string, std::string> pelko_page_url(std::string_view project,
                                                       std::string_view initiative);

// GET "/v1/workspaces/{slug}/members".
std::expected<Json, std::string> workspace_members();

// The cloud tools "list_work_items" and "list_plan", their results unchanged.
std::expected<Json, std::string> pelko_work_items(std::string_view project,
                                                  std::string_view initiative);
std::expected<Json, std::string> pelko_plan(std::string_view project);

// The account workspace's plug-ins as {"workspace", "plugins"} (a result naming its workspace
// passes unchanged).
std::expected<Json, std::string> workspace_plugins();
// The plug-ins of a named workspace: the result's "plugins", or the whole result.
std::expected<Json, std::string> workspace_plugins_of(std::string_view workspace);

// A request that the workspace add a plug-in.
struct PluginAsk {
  std::string name;
  std::string kind;
  std::string marketplace;
  std::string source;
  std::string version;
  std::string description;
  Json adds;
  std::string summary;
};

// The arguments of "request_workspace_plugin", or "This plugin has no usable name.".
std::expected<Json, std::string> plugin_request_arguments(const PluginAsk& ask,
                                                          std::string_view slug);
std::expected<Json, std::string> workspace_plugin_request(const PluginAsk& ask);

// A document identifier the cloud hands out: 1 to 100 ASCII letters, digits, "-" or "_".
bool is_document_id(std::string_view id);
// The sharing state of a document, with "workspace" set to the account's slug (a null state
// becomes {"workspace"}); a state that is no object is refused.
std::expected<Json, std::string> document_sharing(std::string_view id);

}  // namespace pelko::cloud
