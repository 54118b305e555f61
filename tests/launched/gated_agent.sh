#!/bin/sh
# A scripted stand-in for an agent program whose turn can be held open. Each start is one turn,
# numbered from 1 in $FAKE_AGENT_DIR/turns; it records its arguments and standard input as N.args
# and N.stdin, then acts on the files the test left for that turn:
#   N.out    printed to standard output first
#   N.gate   present: touch N.waiting, then wait (up to 60 s) until N.go exists
#   N.after  printed to standard output after the gate
#   N.exit   the exit status (default 0)
dir=${FAKE_AGENT_DIR:?}
n=$(( $(cat "$dir/turns" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$dir/turns"
for a in "$@"; do printf '%s\n' "$a"; done > "$dir/$n.args"
cat > "$dir/$n.stdin"
[ -e "$dir/$n.out" ] && cat "$dir/$n.out"
if [ -e "$dir/$n.gate" ]; then
  touch "$dir/$n.waiting"
  i=0
  while [ ! -e "$dir/$n.go" ] && [ "$i" -lt 600 ]; do
    sleep 0.1
    i=$((i + 1))
  done
fi
[ -e "$dir/$n.after" ] && cat "$dir/$n.after"
exit "$(cat "$dir/$n.exit" 2>/dev/null || echo 0)"
