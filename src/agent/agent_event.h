#pragma once
// What one line of an agent program's output tells the run driver.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json.h"

namespace pelko::agent {

// The program told its conversation id.
struct SessionStarted {
  std::string session_id;
  bool operator==(const SessionStarted&) const = default;
};

// A piece of assistant text while it is being written (shown, never stored).
struct TextDelta {
  std::string text;
  bool operator==(const TextDelta&) const = default;
};

// A finished message, reasoning text or notice, stored unchanged as an item of `kind`.
struct NewItem {
  std::string kind;
  Json data;
  bool operator==(const NewItem&) const = default;
};

// A tool call started (`finished` false) or seen complete in one step.
struct ToolCall {
  std::string tool_id;
  std::string name;
  std::optional<std::string> output;
  Json input;
  bool is_error = false;
  bool finished = false;
  bool operator==(const ToolCall&) const = default;
};

// The result of an earlier ToolCall.
struct ToolResult {
  std::string tool_id;
  std::string output;
  std::optional<Json> usage;
  bool is_error = false;
  bool operator==(const ToolResult&) const = default;
};

// Cost and tokens to add to the thread and the turn.
struct Usage {
  double cost_usd = 0;
  std::int64_t tokens_in = 0;
  std::int64_t tokens_out = 0;
  bool operator==(const Usage&) const = default;
};

// The program's own end-of-turn report.
struct TurnResult {
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> text;
  bool is_error = false;
  bool operator==(const TurnResult&) const = default;
};

using AgentEvent =
    std::variant<SessionStarted, TextDelta, NewItem, ToolCall, ToolResult, Usage, TurnResult>;

using AgentEvents = std::vector<AgentEvent>;

}  // namespace pelko::agent
