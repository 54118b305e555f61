/*
 * Turns one parsed output line into agent events and keeps nothing between lines.
 * parse_codex_event picks by the line's type: thread and turn lines become events directly, while
 * item lines go to parse_item with a flag for whether the item is complete. Items that stand for
 * tools are first brought to one ToolShape, whatever their kind, and then made into a ToolCall, so
 * a new kind of tool needs a branch in tool_shape alone.
 */
#include "agent/codex_stream.h"

#include <optional>
#include <string>

#include "agent/agent_text.h"
#include "platform/text.h"

namespace pelko::agent {

namespace {

// A copy of the member, or null when it is missing.
Json member_or_null(const Json& item, std::string_view key) {
  return json_member(item, key);
}

bool has_text(const std::string& s) {
  return !text::trim(s).empty();
}

// The common form of the tool items. The output and is_error are filled in whatever the item's
// state, but parse_item passes them on for completed items only.
struct ToolShape {
  std::string name;
  Json input;
  std::string output;
  bool is_error = false;
};

ToolShape command_execution(const Json& item) {
  const Json& code = json_member(item, "exit_code");
  // Empty while there is no exit code, which by itself is not a failure: code 2 is an error, a
  // missing code is one only when the status is "failed".
  auto exit_code = json_int64(code);
  return {
      .name = "Shell",
      .input = {{"command", json_string_field(item, "command")}},
      .output = json_string_field(item, "aggregated_output"),
      .is_error = (exit_code && *exit_code != 0) || json_string_field(item, "status") == "failed"};
}

ToolShape mcp_tool_call(const Json& item) {
  const Json& error = json_member(item, "error");
  // An error object marks the call as failed whatever the status says.
  bool failed = !error.is_null() || json_string_field(item, "status") == "failed";
  std::string output;
  if (failed) {
    // Stays empty when the error has no text message; the item is passed along too, so that
    // codex_mcp_result_text has more than the message to work from.
    std::optional<std::string> message;
    const Json& m = json_member(error, "message");
    if (m.is_string()) message = m.get<std::string>();
    output = codex_mcp_result_text(message, item);
  } else {
    output = tool_result_text(json_member(json_member(item, "result"), "content"));
  }
  return {.name = json_string_field(item, "server") + "." + json_string_field(item, "tool"),
          .input = member_or_null(item, "arguments"),
          .output = std::move(output),
          .is_error = failed};
}

std::optional<ToolShape> tool_shape(const std::string& kind, const Json& item) {
  if (kind == "command_execution") return command_execution(item);
  if (kind == "file_change")
    return ToolShape{.name = "Edit files",
                     .input = {{"changes", member_or_null(item, "changes")}},
                     .output = "",
                     .is_error = json_string_field(item, "status") == "failed"};
  if (kind == "mcp_tool_call") return mcp_tool_call(item);
  if (kind == "web_search")
    return ToolShape{.name = "Web search",
                     .input = {{"query", json_string_field(item, "query")}},
                     .output = "",
                     .is_error = false};
  if (kind == "todo_list")
    return ToolShape{.name = "Plan",
                     .input = {{"items", member_or_null(item, "items")}},
                     .output = "",
                     .is_error = false};
  // A kind not handled above; parse_item then gives no event.
  return std::nullopt;
}

void parse_item(const Json& line, bool completed, AgentEvents& out) {
  const Json& item = json_member(line, "item");
  std::string id = json_string_field(item, "id");
  std::string kind = json_string_field(item, "type");

  if (kind == "agent_message" || kind == "reasoning") {
    // Started and updated lines are passed over, so a message that is reported several times
    // becomes one item.
    if (!completed) return;
    std::string s = json_string_field(item, "text");
    if (!has_text(s)) return;
    // Trailing whitespace is cut from answers; reasoning text is kept as it came.
    if (kind == "agent_message") s = std::string(trim_end(s));
    out.push_back(NewItem{kind == "agent_message" ? "assistant" : "thinking",
                          {{"parent", nullptr}, {"text", std::move(s)}}});
    return;
  }
  if (kind == "error") {
    // An error inside an item is a warning and, like the line of type "error", does not end the
    // turn here; "turn.failed" does.
    if (!completed) return;
    out.push_back(
        NewItem{"notice", {{"level", "warn"}, {"text", json_string_field(item, "message")}}});
    return;
  }
  auto shape = tool_shape(kind, item);
  if (!shape) return;
  // The started, updated and completed lines of one item each give a call with the item's id, so
  // the id is what joins them into one tool use.
  ToolCall call{.tool_id = std::move(id),
                .name = std::move(shape->name),
                .output = std::nullopt,
                .input = std::move(shape->input),
                .is_error = false,
                .finished = completed};
  // Until completion the output stays absent, which differs from the empty output a finished
  // "file_change" has.
  if (completed) {
    call.output = std::move(shape->output);
    call.is_error = shape->is_error;
  }
  out.push_back(std::move(call));
}

std::string failed_turn_text(const Json& line) {
  const Json& message = json_member(json_member(line, "error"), "message");
  // An empty message is still used as it is; the standard text stands in only when there is no
  // string.
  if (message.is_string()) return message.get<std::string>();
  return std::string(kAgentStoppedOnError);
}

}  // namespace

AgentEvents parse_codex_event(const Json& line) {
  AgentEvents out;
  std::string type = json_string_field(line, "type");
  if (type == "thread.started") {
    std::string id = json_string_field(line, "thread_id");
    if (!id.empty()) out.push_back(SessionStarted{std::move(id)});
  } else if (type == "turn.completed") {
    const Json& usage = json_member(line, "usage");
    // The cost is set to 0, as nothing is read for it from the line. Usage goes before the
    // TurnResult, as in the `claude` reader.
    out.push_back(Usage{.cost_usd = 0,
                        .tokens_in = json_count_field(usage, "input_tokens"),
                        .tokens_out = json_count_field(usage, "output_tokens")});
    out.push_back(TurnResult{});
  } else if (type == "turn.failed") {
    // A failed turn gives no Usage event, only the result with its error text.
    out.push_back(
        TurnResult{.duration_ms = std::nullopt, .text = failed_turn_text(line), .is_error = true});
  } else if (type == "error") {
    out.push_back(
        NewItem{"notice", {{"level", "error"}, {"text", json_string_field(line, "message")}}});
  } else if (type == "item.started" || type == "item.updated") {
    parse_item(line, false, out);
  } else if (type == "item.completed") {
    parse_item(line, true, out);
  }
  return out;
}

}  // namespace pelko::agent
