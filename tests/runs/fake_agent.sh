#!/bin/sh
# A scripted stand-in for an agent program. Each start is one turn, numbered from 1 in
# $FAKE_AGENT_DIR/turns; it records its arguments, working folder and standard input as N.args,
# N.cwd and N.stdin (and a copy of the --mcp-config file as N.mcp.json), then acts on the files the test left for that turn:
#   N.out     printed to standard output as it is
#   N.err     printed to standard error
#   N.hang    present: wait (up to 60 s) after the output, until stopped
#   N.noterm  present: ignore SIGTERM (so only SIGKILL ends it)
#   N.signal  a signal name: kill itself with it
#   N.exit    the exit status (default 0)
dir=${FAKE_AGENT_DIR:?}
n=$(( $(cat "$dir/turns" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$dir/turns"
[ -e "$dir/$n.noterm" ] && trap '' TERM
for a in "$@"; do printf '%s\n' "$a"; done > "$dir/$n.args"
prev=
for a in "$@"; do
  [ "$prev" = "--mcp-config" ] && cp "$a" "$dir/$n.mcp.json"
  prev=$a
done
pwd > "$dir/$n.cwd"
echo $$ > "$dir/$n.pid"
cat > "$dir/$n.stdin"
[ -e "$dir/$n.out" ] && cat "$dir/$n.out"
[ -e "$dir/$n.err" ] && cat "$dir/$n.err" >&2
if [ -e "$dir/$n.hang" ]; then
  touch "$dir/$n.waiting"
  sleep 60
fi
[ -e "$dir/$n.signal" ] && kill -s "$(cat "$dir/$n.signal")" $$
exit "$(cat "$dir/$n.exit" 2>/dev/null || echo 0)"
