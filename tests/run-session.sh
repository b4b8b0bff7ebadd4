#!/bin/sh
# Runs one test program inside its own D-Bus session and its own display
# server, so GUI and GL tests always have a display and never touch the
# user's:
#
#   run-session.sh PROGRAM [ARGS...]            on X11 (Xvfb, Mesa's software GL)
#   run-session.sh --wayland PROGRAM [ARGS...]  on Wayland (a headless weston
#                                               with its GL renderer)
#
# The program sees VELMORA_TEST_DISPLAY set to "x11" or "wayland".
set -u

if [ "${1:-}" = --wayland ]; then
  shift
  VELMORA_TEST_DISPLAY=wayland
fi
export VELMORA_TEST_DISPLAY="${VELMORA_TEST_DISPLAY:-x11}"

if [ -z "${VELMORA_TEST_IN_SESSION:-}" ]; then
  VELMORA_TEST_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi

export LIBGL_ALWAYS_SOFTWARE=1
export NO_AT_BRIDGE=1
export GTK_A11Y="${GTK_A11Y:-none}"

work_dir=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A home and XDG directories of its own for every run, so that programs run
# side by side (or one after another) never share caches, key files or state.
# Mesa's shader cache is keyed by content: it alone stays shared, in the cache
# directory the run was given, to spare compiling the same shaders.
if [ -n "${XDG_CACHE_HOME:-}" ] && [ -z "${MESA_SHADER_CACHE_DIR:-}" ]; then
  export MESA_SHADER_CACHE_DIR="$XDG_CACHE_HOME/mesa_shader_cache"
fi
export HOME="$work_dir/home"
export XDG_CACHE_HOME="$work_dir/cache" XDG_CONFIG_HOME="$work_dir/config"
export XDG_DATA_HOME="$work_dir/data" XDG_STATE_HOME="$work_dir/state"
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"

if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ] || [ "$VELMORA_TEST_DISPLAY" = wayland ]; then
  # A compositor's socket lives in the runtime directory: give each run its own.
  export XDG_RUNTIME_DIR="$work_dir/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi

start_x11() {
  unset WAYLAND_DISPLAY
  export GDK_BACKEND=x11
  mkfifo "$work_dir/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset +extension GLX 3>"$work_dir/display" \
    >"$work_dir/server.log" 2>&1 &
  server_pid=$!
  read -r display_number <"$work_dir/display" || display_number=
  if [ -z "$display_number" ]; then
    echo "run-session: Xvfb did not start:" >&2
    cat "$work_dir/server.log" >&2
    exit 1
  fi
  export DISPLAY=":$display_number"
}

start_wayland() {
  unset DISPLAY
  export GDK_BACKEND=wayland
  # No panel (it would take part of the output), no screen blanking, and no
  # input method: weston 14 posts text-input events to a null resource while
  # its on-screen keyboard client starts, and crashes (libwayland-server).
  cat >"$work_dir/weston.ini" <<'INI'
[core]
idle-time=0
[shell]
panel-position=none
locking=false
[input-method]
path=
INI
  socket="velmora-test-$1"
  # A seat for the tests' pointer input (VELMORA_TEST_WESTON_MODULES, set by
  # the build: tests/weston); without it the compositor has no input at all.
  set --
  if [ -n "${VELMORA_TEST_WESTON_MODULES:-}" ] && [ -f "$VELMORA_TEST_WESTON_MODULES" ]; then
    set -- --modules="$VELMORA_TEST_WESTON_MODULES"
  fi
  weston --backend=headless --renderer=gl --width=1280 --height=1024 --socket="$socket" \
    --config="$work_dir/weston.ini" "$@" >"$work_dir/server.log" 2>&1 &
  server_pid=$!
  tries=0
  while [ ! -S "$XDG_RUNTIME_DIR/$socket" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$server_pid" 2>/dev/null; then
      echo "run-session: weston did not start:" >&2
      cat "$work_dir/server.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  export WAYLAND_DISPLAY="$socket"
}

# Whether the display server still runs (a crashed one may linger as a zombie).
server_running() {
  [ -n "$server_pid" ] && [ "$(awk '{print $3}' "/proc/$server_pid/stat" 2>/dev/null)" != Z ] &&
    [ -e "/proc/$server_pid" ]
}

case "$VELMORA_TEST_DISPLAY" in
  x11) start_x11 ;;
  wayland) start_wayland 1 ;;
  *) echo "run-session: unknown display server '$VELMORA_TEST_DISPLAY'" >&2; exit 1 ;;
esac

if [ "$VELMORA_TEST_DISPLAY" != wayland ]; then
  "$@"
  exit $?
fi

# On Wayland the program's output is held back until it is known whether
# it counts: a run cut short by the compositor is run again, and the test
# harness must see one run's results only (TAP plans and numbers).
output="$work_dir/stdout"
trap 'cat "$output" 2>/dev/null; exit 130' TERM
"$@" >"$output"
status=$?
if [ "$status" != 0 ]; then
  echo "run-session: the compositor's log:" >&2
  tail -n 40 "$work_dir/server.log" >&2
  # weston 14 itself now and then crashes (a null dereference inside
  # libwayland-server) while a client starts up. That says nothing about
  # the program under test, which gets one more run on a new compositor;
  # a failure with the compositor still running stands.
  if ! server_running; then
    echo "run-session: the compositor crashed; running the program once more" >&2
    server_pid=
    start_wayland 2
    "$@" >"$output"
    status=$?
  fi
fi
cat "$output"
exit $status
