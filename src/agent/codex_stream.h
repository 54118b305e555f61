#pragma once
// The reader of `codex exec --json` output.
#include "agent/agent_event.h"
#include "platform/json.h"

namespace pelko::agent {

// The events of one parsed output line (zero, one or two), in the order they are to be applied.
// Pure; never fails: lines, items and members it does not know give nothing.
AgentEvents parse_codex_event(const Json& line);

}  // namespace pelko::agent
