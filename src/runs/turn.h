#pragma once
// Starting one turn of an agent in a thread: the checks, the agent's command line, the program in
// the thread's folder, the person's message as a "user" item, the run in the registry, and the
// three tasks that feed the program and read what it prints.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_command.h"
#include "db/database.h"
#include "db/records.h"
#include "db/thread_events.h"
#include "runs/run_registry.h"

namespace pelko::runs {

// clang-format off
inline constexpr const char* kInstallingUpdate = "Pelko is installing an update. Wait for it to restart before starting an agent.";
inline constexpr const char* kWriteFirst = "Write a message first.";
inline constexpr const char* kStillWorking = "The agent is still working on this thread. Stop it, or wait for it to finish.";
inline constexpr const char* kThreadFolderGone = "The folder of this thread no longer exists: ";
// clang-format on

struct TurnRequest {
  RunRegistryPtr registry;
  db::DatabasePtr database;
  db::RunEventSinkPtr sink;
  std::string thread_id;
  std::string text;  // as the person or the caller gave it; trimmed here
  std::optional<agent::CloudMcpAccess> cloud_mcp;  // none when not signed in
};

// Starts the turn and answers the thread as stored once the program runs; the first failure is
// the answer. Blocks while it works out the namespace (which may ask the cloud) and while it
// starts the program: call it from a task.
std::expected<db::Thread, std::string> start_turn(const TurnRequest& request);

// The cloud MCP access of a signed-in person in the form the command builders take; none when
// signed out or when no token can be had.
std::optional<agent::CloudMcpAccess> turn_cloud_mcp_access();

}  // namespace pelko::runs
