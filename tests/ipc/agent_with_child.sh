#!/bin/sh
# A stand-in agent that starts a child and waits for it, as an agent waiting on a command does.
# It writes the child's pid to $AGENT_PIDS_DIR/child.pid, then its own to agent.pid.
dir=${AGENT_PIDS_DIR:?}
sleep 300 &
echo $! > "$dir/child.pid"
echo $$ > "$dir/agent.tmp" && mv "$dir/agent.tmp" "$dir/agent.pid"
wait
