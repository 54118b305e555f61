#pragma once
// A quick reader for the commonest `claude` output line, a "stream_event" (mostly text deltas),
// that gives the events parse_claude_event would give for it without building a JSON value.
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_event.h"

namespace pelko::agent {

// The events of `line` (valid UTF-8, without its line end) when it is a well-formed
// "stream_event" line of the plain kind: no `\u` escapes, no numbers other than small integers,
// no key named twice among those read, shallow nesting. None for any other line, which the
// caller then parses in full.
std::optional<AgentEvents> read_claude_stream_line(std::string_view line);

// What read_claude_stream_delta made of a line.
enum class QuickLine {
  unread,   // left to the full parse
  nothing,  // read; it shows nothing
  delta,    // read; a text delta, whose text was appended
};

// The same reading without building events: a text delta's text is appended to `text`, which
// is left as it was for any other outcome.
QuickLine read_claude_stream_delta(std::string_view line, std::string& text);

}  // namespace pelko::agent
