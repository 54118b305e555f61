#!/bin/sh
# Runs a window test under an X server and a session bus of its own.
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- "$@"
