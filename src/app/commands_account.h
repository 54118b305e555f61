#pragma once
// The cloud account's commands (their bodies in commands.h): the reader of their records and the
// workspaces overview they share with the rest of the program.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/commands.h"
#include "db/database.h"
#include "pelko/workspace.h"
#include "platform/json.h"
#include "workspaces/cloud_project.h"

namespace pelko::app::commands {

// The `Ask` record's check for the command table.
std::expected<void, std::string> check_plugin_ask(const Json& object);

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
