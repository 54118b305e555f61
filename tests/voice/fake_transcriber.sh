#!/bin/sh
# A transcriber for the tests: prints VOICE_TEST_SAYS padded with white space, or fails with two
# lines on standard error when VOICE_TEST_FAIL is set. Records the file it was given.
[ -n "$VOICE_TEST_SEEN" ] && printf '%s' "$1" > "$VOICE_TEST_SEEN"
if [ -n "$VOICE_TEST_FAIL" ]; then
  printf ' %s \n' "$VOICE_TEST_SAYS"
  printf '%s\nsecond line\n' "$VOICE_TEST_FAIL" >&2
  exit 1
fi
printf ' %s \n' "$VOICE_TEST_SAYS"
