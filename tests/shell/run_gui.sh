#!/bin/sh
# Runs a window test under an X server and a session bus of its own. The server picks a free
# display itself (-displayfd) and says so once it is ready, so tests started side by side, or beside
# another X server, never race for a display number.
set -eu
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none
dir=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; [ -n "$xvfb" ] && wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
tries=0
until [ -s "$dir/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
status=0
dbus-run-session -- "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "The X server on $DISPLAY said:" >&2
  cat "$dir/log" >&2
fi
exit "$status"
