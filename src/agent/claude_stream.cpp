/*
 * Turns one parsed output line into agent events and keeps nothing between lines. Both public
 * functions go through parse_line, which reads the parent id and the line's type and hands the
 * line to the parser for that type; each parser appends to one list, so the order of pushes is the
 * order of events. The parsers that handle message content are templates: called with a const Json
 * they copy values, with a plain Json they move them out of the line. A tool call and its result
 * come from different lines and are tied by the tool id.
 */
#include "agent/claude_stream.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "agent/agent_text.h"
#include "platform/text.h"

namespace pelko::agent {

namespace {

// The member of `value` when it is an object that has one; else nullptr. `J` is Json or const Json:
// the readers below take values out of a line they may consume and copy from one they may not.
template <typename J>
J* member_ptr(J& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The member's value, moved out when the line may be consumed; null when absent.
template <typename J>
Json take_member(J& value, std::string_view key) {
  J* member = member_ptr(value, key);
  if (!member) return nullptr;
  // The type of J settles this at compile time. Moving leaves the member in place but emptied, so
  // a value may be taken once and must not be read afterwards.
  if constexpr (std::is_const_v<J>) {
    return *member;
  } else {
    return std::move(*member);
  }
}

// The member's text when it is a string, moved out when the line may be consumed; else "".
template <typename J>
std::string take_string(J& value, std::string_view key) {
  J* member = member_ptr(value, key);
  if (!member || !member->is_string()) return {};
  if constexpr (std::is_const_v<J>) {
    return member->template get<std::string>();
  } else {
    // get_ref reaches the string stored inside the value, so the move takes its buffer without a
    // copy.
    return std::move(member->template get_ref<std::string&>());
  }
}

// A message's content blocks, or nullptr when the line has none.
template <typename J>
J* message_content(J& line) {
  J* message = member_ptr(line, "message");
  return message ? member_ptr(*message, "content") : nullptr;
}

// Gives JSON null for no parent, so an item's data has its "parent" key either way.
Json parent_json(const std::optional<std::string>& parent) {
  if (parent) return *parent;
  return nullptr;
}

void parse_system(const Json& line, AgentEvents& out) {
  if (json_string_field(line, "subtype") != "init") return;
  std::string id = json_string_field(line, "session_id");
  if (!id.empty()) out.push_back(SessionStarted{std::move(id)});
}

template <typename J>
void parse_assistant(J& line, const std::optional<std::string>& parent, AgentEvents& out) {
  J* content = message_content(line);
  if (!content || !content->is_array()) return;
  for (J& block : *content) {
    std::string type = json_string_field(block, "type");
    // The block's type is also the key of its text: {"type":"thinking","thinking":"..."} is read
    // with take_string(block, "thinking").
    if (type == "text" || type == "thinking") {
      std::string s = take_string(block, type);
      // Trimming serves just this test; text that is kept goes out with its own whitespace.
      if (text::trim(s).empty()) continue;
      Json data = {{"parent", parent_json(parent)}, {"text", std::move(s)}};
      out.push_back(NewItem{type == "text" ? "assistant" : "thinking", std::move(data)});
    } else if (type == "tool_use") {
      std::string id = json_string_field(block, "id");
      std::string name = json_string_field(block, "name");
      Json input = take_member(block, "input");
      // The parent travels inside the input, as a tool call has no data object for it here. An
      // input that is not an object cannot hold the key and goes out without it.
      if (input.is_object() && parent) input["_parent"] = *parent;
      // The call is announced unfinished and without output; parse_user later gives a ToolResult
      // with the same id.
      out.push_back(ToolCall{.tool_id = std::move(id),
                             .name = std::move(name),
                             .output = std::nullopt,
                             .input = std::move(input),
                             .is_error = false,
                             .finished = false});
    }
  }
}

template <typename J>
void parse_user(J& line, AgentEvents& out) {
  J* content = message_content(line);
  if (!content || !content->is_array()) return;
  // The usage stands on the line, not in a block, so every tool_result block of the line gets the
  // same copy.
  std::optional<Json> usage;
  const Json& tool_use_result = json_member(line, "tool_use_result");
  const Json& raw_usage = json_member(tool_use_result, "usage");
  if (raw_usage.is_object()) {
    // Copied first, so that agent_id is added to the copy and the line's own usage stays as it
    // was.
    usage = raw_usage;
    const Json& agent_id = json_member(tool_use_result, "agentId");
    if (agent_id.is_string()) (*usage)["agent_id"] = agent_id;
  }
  for (J& block : *content) {
    if (json_string_field(block, "type") != "tool_result") continue;
    const Json& is_error = json_member(block, "is_error");
    // A mutable pointer is needed to tell a string, which can be moved out, from other content,
    // which tool_result_text turns into text. The type is tested before the move, and is_error
    // refers to another member, so taking the content does not disturb it.
    J* result = member_ptr(block, "content");
    // A text result, the commonest, is taken as it is.
    std::string output = result && result->is_string()
                             ? take_string(block, "content")
                             : tool_result_text(json_member(block, "content"));
    out.push_back(ToolResult{.tool_id = json_string_field(block, "tool_use_id"),
                             .output = std::move(output),
                             .usage = usage,
                             .is_error = is_error.is_boolean() && is_error.get<bool>()});
  }
}

void parse_result(const Json& line, AgentEvents& out) {
  const Json& cost = json_member(line, "total_cost_usd");
  const Json& usage = json_member(line, "usage");
  // Input tokens include those written to and read from the cache: 10 fresh, 200 written and 3000
  // read give 3210. Usage goes out before the TurnResult that ends the list.
  out.push_back(Usage{.cost_usd = cost.is_number() ? cost.get<double>() : 0.0,
                      .tokens_in = json_count_field(usage, "input_tokens") +
                                   json_count_field(usage, "cache_creation_input_tokens") +
                                   json_count_field(usage, "cache_read_input_tokens"),
                      .tokens_out = json_count_field(usage, "output_tokens")});

  TurnResult result{.duration_ms = json_int64(json_member(line, "duration_ms"))};
  const Json& is_error = json_member(line, "is_error");
  std::string subtype = json_string_field(line, "subtype");
  // Either sign is enough: a subtype other than "success" fails the turn even when is_error is
  // false or absent.
  bool failed = (is_error.is_boolean() && is_error.get<bool>()) || subtype != "success";
  if (failed) {
    result.is_error = true;
    std::string text = json_string_field(line, "result");
    // Without a message the subtype is made readable: "error_max_turns" gives "The agent stopped:
    // error max turns."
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

template <typename J>
AgentEvents parse_line(J& line) {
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
    // Reached only without a parent. A TextDelta is built from its text alone, so a subagent's
    // partial text could not be told from the main agent's; its whole text still comes with its
    // parent through parse_assistant.
    parse_stream_event(line, out);
  }
  return out;
}

}  // namespace

AgentEvents parse_claude_event(const Json& line) {
  return parse_line(line);
}

AgentEvents take_claude_event(Json&& line) {
  // A named rvalue reference is an lvalue, so J becomes plain Json here and the parsers move
  // values out of the caller's line.
  return parse_line(line);
}

}  // namespace pelko::agent
