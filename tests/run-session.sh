#!/bin/sh
# Runs one test program inside its own D-Bus session and its own X server
# (Xvfb with Mesa's software OpenGL), so GUI and GL tests always have a display
# and never touch the user's.
set -u

if [ -z "${VELMORA_TEST_IN_SESSION:-}" ]; then
  VELMORA_TEST_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi

unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
export LIBGL_ALWAYS_SOFTWARE=1
export NO_AT_BRIDGE=1
export GTK_A11Y=none

fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  export XDG_RUNTIME_DIR="$fifo_dir/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset +extension GLX 3>"$fifo_dir/display" \
  >"$fifo_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r display_number <"$fifo_dir/display" || display_number=
if [ -z "$display_number" ]; then
  echo "run-session: Xvfb did not start:" >&2
  cat "$fifo_dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display_number"

"$@"
status=$?
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
exit $status
