#pragma once
// The thread terminal: one command of the person's, run through the user's shell in a thread's
// folder, without input, to its end or to a time limit; its exit code and combined output come
// back at once.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::terminal {

inline constexpr std::size_t kOutputCap = 200'000;
inline constexpr const char* kCutMarker = "\n\u2026 (output cut)";
inline constexpr const char* kTypeCommand = "Type a command first.";
inline constexpr const char* kCouldNotStart = "The command could not start: {}";
inline constexpr const char* kDefaultShell = "/bin/sh";

struct TerminalResult {
  std::optional<int> code;  // none when a signal ended the command
  std::string output;
  bool timed_out = false;
};
PELKO_JSON_WRITER(TerminalResult, code, output, timed_out)

OJson serialize_terminal_result(const TerminalResult& result);

struct TerminalLimits {
  std::chrono::milliseconds time_limit{120'000};
  std::chrono::milliseconds poll{20};
  // Once the command's group is killed, how long its output may still take to end.
  std::chrono::milliseconds drain_grace{2'000};
};

// SHELL when it is set, valid UTF-8 and not empty; otherwise "/bin/sh".
std::string user_shell();

// Runs `command` in `folder` and waits for it (blocking). The command leads a process group of
// its own; at the time limit the whole group is killed, and output still held open by a process
// that left the group is waited for at most `drain_grace`.
std::expected<TerminalResult, std::string> run_command(const std::string& command,
                                                       const std::filesystem::path& folder,
                                                       const TerminalLimits& limits = {});

// The body of `terminal_run`: the thread's folder from the store, then run_command on the pool
// for blocking work.
std::expected<TerminalResult, std::string> terminal_run(db::Database& db,
                                                        std::string_view thread_id,
                                                        const std::string& command,
                                                        const TerminalLimits& limits = {});

}  // namespace pelko::terminal
