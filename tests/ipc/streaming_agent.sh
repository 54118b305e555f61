#!/bin/sh
# A stand-in agent that streams without end, as fast as the pipe takes it: per step a text delta
# and a finished assistant message. It writes its pid to $AGENT_PIDS_DIR/agent.pid first.
dir=${AGENT_PIDS_DIR:?}
echo $$ > "$dir/agent.tmp" && mv "$dir/agent.tmp" "$dir/agent.pid"
exec awk 'BEGIN {
  print "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"streaming\"}"
  for (i = 1; ; i++) {
    printf "{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"part %d \"}},\"parent_tool_use_id\":null}\n", i
    printf "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"message %d\"}]},\"parent_tool_use_id\":null}\n", i
    if (i % 16 == 0) fflush()
  }
}'
