#pragma once
// Commands of the cloud account: sign-in and its status, the workspaces overview, the layout and
// links into the cloud's web app, the person's asks, the workspace's members, work items, plan,
// plug-ins and document sharing.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "db/database.h"
#include "pelko/workspace.h"
#include "platform/json.h"
#include "workspaces/cloud_project.h"

namespace pelko::app::commands {

// Sign-in and status.
Reply pelko_status(Invocation& inv);
Reply pelko_login_start(Invocation& inv);
Reply pelko_login_poll(Invocation& inv);

// The workspace layout and the cloud web app's addresses.
Reply pelko_layout(Invocation& inv);
Reply pelko_page_url(Invocation& inv);
Reply pelko_dashboard_url(Invocation& inv);

// The home overview.
Reply workspaces_overview(Invocation& inv);

// The workspace's members, work items and plan.
Reply workspace_members(Invocation& inv);
Reply pelko_work_items(Invocation& inv);
Reply pelko_plan(Invocation& inv);

// Asks for the person.
Reply asks_for_me(Invocation& inv);
Reply ask_answer(Invocation& inv);
Reply ask_withdraw(Invocation& inv);

// Plug-ins and document sharing.
std::expected<void, std::string> check_plugin_ask(const Json& object);
Reply workspace_plugins(Invocation& inv);
Reply workspace_plugins_of(Invocation& inv);
Reply workspace_plugin_request(Invocation& inv);
Reply document_sharing(Invocation& inv);

// The `Ask` record of `workspace_plugin_request`: all eight members required, the texts as JSON
// strings; the error is the reader's sentence ("missing field `name`").
std::expected<cloud::PluginAsk, std::string> plugin_ask_from_json(const Json& value);

// The setting "workspaces.known" read leniently: anything malformed is an empty list.
std::vector<workspaces::Known> read_known_workspaces(db::Database& db);

// The overview of the cloud workspaces, the local projects' cloud projects and their spend since
// the two times (milliseconds since the epoch); remembers the workspaces seen.
std::expected<OJson, std::string> overview_of_workspaces(db::Database& db, std::int64_t day_start,
                                                         std::int64_t month_start);

}  // namespace pelko::app::commands
