#pragma once
// The run driver: reads an agent program's standard output line by line, turns each line into
// items, streamed text, cost and tokens, and settles the turn when the output ends.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_event.h"
#include "db/database.h"
#include "db/thread_events.h"
#include "platform/process.h"
#include "runs/run_registry.h"

namespace pelko::runs {

// One output line may be at most this long; past it the turn fails.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;
// clang-format off
inline constexpr const char* kOutputUnreadable = "The agent's output could not be read.";
inline constexpr const char* kLineTooLong = "The agent printed an output line longer than 64 MiB, so the turn was ended.";
inline constexpr const char* kLineTooDeep = "The agent printed an output line nested too deeply to read, so the turn was ended.";
inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";
inline constexpr const char* kEndedWithoutAnswer = "The agent ended without an answer.";
// clang-format on

// Everything one turn's driver owns.
struct DriverInput {
  process::Child child;  // standard input already handed to the prompt writer
  RunRegistryPtr registry;
  db::DatabasePtr database;
  db::RunEventSinkPtr sink;
  std::string thread_id;
  std::string provider;
  std::optional<std::filesystem::path> settings_file;
  CancelledFlag cancelled;
};

// The task body: drives the run to its end. Never fails; what goes wrong ends the turn "failed"
// with a notice.
void drive_agent_run(DriverInput input);

// "exit status: 2", "signal: 9 (SIGKILL)" (with " (core dumped)" when a core was left).
std::string exit_status_text(const process::ExitStatus& status);

// The events of one output line for the provider; none for a provider it does not know.
agent::AgentEvents parse_agent_line(std::string_view provider, const Json& line);

}  // namespace pelko::runs
