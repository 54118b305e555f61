#pragma once
// The reader of `claude`'s stream-json output (with --verbose and --include-partial-messages).
#include "agent/agent_event.h"
#include "platform/json.h"

namespace pelko::agent {

// The events of one parsed output line, in the order they are to be applied. Pure; never fails:
// lines and members it does not know give nothing.
AgentEvents parse_claude_event(const Json& line);
// The same, taking the line's values (a tool's input, a message's text) rather than copying them.
AgentEvents take_claude_event(Json&& line);

}  // namespace pelko::agent
