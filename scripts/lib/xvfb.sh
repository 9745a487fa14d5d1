# Sourced by the test scripts. start_xvfb [Xvfb options...]: starts an X server on a display
# number that the server picks itself (-displayfd, so parallel runs never race for one), waits
# until it accepts clients, and sets XVFB_PID and XVFB_DISPLAY (":N"). Returns non-zero, with
# the server's own log on stderr, when it did not start within 10 s.
start_xvfb() {
  local dir n=""
  dir=$(mktemp -d "${TMPDIR:-/tmp}/oblenta-xvfb.XXXXXX") || return 1
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp "$@" 3> "$dir/display" \
    > "$dir/log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    # The number is written, with its line end, once the server is ready.
    if grep -q '^[0-9][0-9]*$' "$dir/display" 2> /dev/null; then
      n=$(head -n 1 "$dir/display")
      break
    fi
    kill -0 "$XVFB_PID" 2> /dev/null || break
    sleep 0.1
  done
  if [ -z "$n" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    kill "$XVFB_PID" 2> /dev/null
    rm -rf "$dir"
    return 1
  fi
  rm -rf "$dir"
  XVFB_DISPLAY=":$n"
}
