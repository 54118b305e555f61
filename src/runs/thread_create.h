#pragma once
// Thread creation: the one way a thread comes into being (the `thread_start` command, due
// schedules and cloud jobs). The thread is placed in the project of its namespace, stored, and its
// first message starts the first turn; when that turn cannot start, the row goes again.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "agent/agent_command.h"
#include "db/database.h"
#include "db/records.h"
#include "db/thread_events.h"
#include "platform/json.h"
#include "runs/run_registry.h"

namespace pelko::runs {

inline constexpr const char* kProjectFolderGone = "The folder of this project no longer exists: ";

// The input of `thread_start`.
struct NewThread {
  std::string project_id;
  std::optional<std::string> workspace;  // a namespace slug; when given it decides the project
  std::string provider;
  std::string model;
  std::string effort;
  std::string access;
  bool worktree = false;            // accepted; threads always run in a namespace project
  std::optional<std::string> base;  // accepted, likewise
  std::optional<Json> origin;       // what launched the thread
  std::string text;                 // the first message
  std::optional<std::string> persona_id;
};

// What creation and the turn start share with the application.
struct ThreadServices {
  RunRegistryPtr registry;
  db::DatabasePtr database;
  db::RunEventSinkPtr sink;
  // The turn's cloud MCP access; empty means turn_cloud_mcp_access.
  std::function<std::optional<agent::CloudMcpAccess>()> cloud_mcp;
};

// Creates the thread and starts its first turn; answers the thread once the turn has started, or
// the sentence that says why it could not (then no thread row remains). Blocks on the cloud and
// on the program's start: call it from a task.
std::expected<db::Thread, std::string> create_thread_and_start(const NewThread& request,
                                                               const ThreadServices& services);

}  // namespace pelko::runs
