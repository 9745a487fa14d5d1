#!/bin/sh
# Runs a GUI test on the display the caller gives (scripts/test starts one Xvfb for the whole
# run), or on a private Xvfb of its own.
if [ -n "${OBLENTA_TEST_DISPLAY:-}" ]; then
  DISPLAY="$OBLENTA_TEST_DISPLAY" exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
