#pragma once
// A quick reader for the commonest `claude` output lines, a "stream_event" (mostly text deltas)
// and the start or end of a tool, that gives the events parse_claude_event would give for them
// without building a JSON value of the whole line.
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_event.h"

namespace pelko::agent {

// The events of `line` (valid UTF-8, without its line end) when it is a well-formed
// "stream_event" line of the plain kind: no `\u` escape in the delta's text nor of a surrogate,
// no numbers other than small integers, no key named twice among those read, shallow nesting. None
// for any other line, which the caller then parses in full.
std::optional<AgentEvents> read_claude_stream_line(std::string_view line);

// What read_claude_line made of a line.
enum class QuickLine {
  unread,   // left to the full parse
  nothing,  // read; it shows nothing
  delta,    // read; a text delta, whose text was appended
  tool,     // read; a tool's start or result
};

// The reading without building events for a delta: a text delta's text is appended to `text`,
// which is left as it was for any other outcome. Also read are an "assistant" line whose one
// content block is a "tool_use" (outside a subagent), giving its ToolCall in `tool`, and a
// "user" line whose one block is a "tool_result" with text content and no usage, giving its
// ToolResult. Only the tool's input is parsed as a value; with `input_json` given, not even
// that when the input's text is the text dump writes for it: the ToolCall's input is then left
// null and `input_json` shows that text within `line` (else it is left empty).
QuickLine read_claude_line(std::string_view line, std::string& text, AgentEvent& tool,
                           std::string_view* input_json = nullptr);

// read_claude_line's events for any line it reads; none for a line it leaves to the full parse.
std::optional<AgentEvents> read_claude_quick_line(std::string_view line);

// read_claude_line for "stream_event" lines only: a tool's line is left unread.
QuickLine read_claude_stream_delta(std::string_view line, std::string& text);

}  // namespace pelko::agent
