#include "agent/claude_stream.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "agent/agent_text.h"
#include "platform/text.h"

namespace pelko::agent {

namespace {

// A message's content blocks, or null when the line has none.
const Json& message_content(const Json& line) {
  return json_member(json_member(line, "message"), "content");
}

Json parent_json(const std::optional<std::string>& parent) {
  if (parent) return *parent;
  return nullptr;
}

void parse_system(const Json& line, AgentEvents& out) {
  if (json_string_field(line, "subtype") != "init") return;
  std::string id = json_string_field(line, "session_id");
  if (!id.empty()) out.push_back(SessionStarted{std::move(id)});
}

void parse_assistant(const Json& line, const std::optional<std::string>& parent, AgentEvents& out) {
  const Json& content = message_content(line);
  if (!content.is_array()) return;
  for (const Json& block : content) {
    std::string type = json_string_field(block, "type");
    if (type == "text" || type == "thinking") {
      std::string s = json_string_field(block, type);
      if (text::trim(s).empty()) continue;
      Json data = {{"parent", parent_json(parent)}, {"text", std::move(s)}};
      out.push_back(NewItem{type == "text" ? "assistant" : "thinking", std::move(data)});
    } else if (type == "tool_use") {
      Json input = json_member(block, "input");
      if (input.is_object() && parent) input["_parent"] = *parent;
      out.push_back(ToolCall{.tool_id = json_string_field(block, "id"),
                             .name = json_string_field(block, "name"),
                             .output = std::nullopt,
                             .input = std::move(input),
                             .is_error = false,
                             .finished = false});
    }
  }
}

void parse_user(const Json& line, AgentEvents& out) {
  const Json& content = message_content(line);
  if (!content.is_array()) return;
  std::optional<Json> usage;
  const Json& tool_use_result = json_member(line, "tool_use_result");
  const Json& raw_usage = json_member(tool_use_result, "usage");
  if (raw_usage.is_object()) {
    usage = raw_usage;
    const Json& agent_id = json_member(tool_use_result, "agentId");
    if (agent_id.is_string()) (*usage)["agent_id"] = agent_id;
  }
  for (const Json& block : content) {
    if (json_string_field(block, "type") != "tool_result") continue;
    const Json& is_error = json_member(block, "is_error");
    out.push_back(ToolResult{.tool_id = json_string_field(block, "tool_use_id"),
                             .output = tool_result_text(json_member(block, "content")),
                             .usage = usage,
                             .is_error = is_error.is_boolean() && is_error.get<bool>()});
  }
}

void parse_result(const Json& line, AgentEvents& out) {
  const Json& cost = json_member(line, "total_cost_usd");
  const Json& usage = json_member(line, "usage");
  out.push_back(Usage{.cost_usd = cost.is_number() ? cost.get<double>() : 0.0,
                      .tokens_in = json_count_field(usage, "input_tokens") +
                                   json_count_field(usage, "cache_creation_input_tokens") +
                                   json_count_field(usage, "cache_read_input_tokens"),
                      .tokens_out = json_count_field(usage, "output_tokens")});

  TurnResult result{.duration_ms = json_int64(json_member(line, "duration_ms"))};
  const Json& is_error = json_member(line, "is_error");
  std::string subtype = json_string_field(line, "subtype");
  bool failed = (is_error.is_boolean() && is_error.get<bool>()) || subtype != "success";
  if (failed) {
    result.is_error = true;
    std::string text = json_string_field(line, "result");
    if (text.empty()) {
      std::ranges::replace(subtype, '_', ' ');
      text = fmt::format("The agent stopped: {}.", subtype);
    }
    result.text = std::move(text);
  }
  out.push_back(std::move(result));
}

void parse_stream_event(const Json& line, AgentEvents& out) {
  const Json& event = json_member(line, "event");
  if (json_string_field(event, "type") != "content_block_delta") return;
  const Json& delta = json_member(event, "delta");
  if (json_string_field(delta, "type") != "text_delta") return;
  std::string s = json_string_field(delta, "text");
  if (!s.empty()) out.push_back(TextDelta{std::move(s)});
}

}  // namespace

AgentEvents parse_claude_event(const Json& line) {
  AgentEvents out;
  std::optional<std::string> parent;
  const Json& parent_id = json_member(line, "parent_tool_use_id");
  if (parent_id.is_string()) parent = parent_id.get<std::string>();

  std::string type = json_string_field(line, "type");
  if (type == "system") {
    parse_system(line, out);
  } else if (type == "assistant") {
    parse_assistant(line, parent, out);
  } else if (type == "user") {
    parse_user(line, out);
  } else if (type == "result") {
    parse_result(line, out);
  } else if (type == "stream_event" && !parent) {
    parse_stream_event(line, out);
  }
  return out;
}

}  // namespace pelko::agent
