#!/bin/sh
# A recorder for the tests: when interrupted it writes the recording named by VOICE_TEST_WAV to
# its one argument and ends. With VOICE_TEST_DEAF set it ignores the interrupt. Once its trap is
# set it creates the file VOICE_TEST_READY names.
if [ -n "$VOICE_TEST_DEAF" ]; then
  trap '' INT
else
  trap 'cp "$VOICE_TEST_WAV" "$1"; exit 0' INT
fi
[ -n "$VOICE_TEST_READY" ] && : > "$VOICE_TEST_READY"
while :; do sleep 0.05; done
