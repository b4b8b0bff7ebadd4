#!/usr/bin/env bash
# Builds when needed and runs the whole test suite: in the normal build
# (warnings are errors) on X11, the display-dependent suites of that build
# once more on Wayland, and everything again in a build with AddressSanitizer
# and UndefinedBehaviorSanitizer with leak checking (on X11).
#
#   tools/test.sh                 everything, as CI runs it
#   VELMORA_SANITIZE=0 tools/test.sh   the normal build only
#   VELMORA_WAYLAND=0 tools/test.sh    no Wayland pass
#   tools/test.sh --suite velmora      extra arguments go to `meson test`
#
# The "gst-repro" suite (GStreamer's own deadlocks, shown on a plain playbin) is
# left out here; run it with `meson test -C build --suite gst-repro`.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

configure() {
  local dir=$1
  shift
  if [ -f "$dir/build.ninja" ]; then
    meson setup --reconfigure "$dir" "$@" >/dev/null
  else
    meson setup "$dir" "$@" >/dev/null
  fi
}

passed=0
failed=0
status=0
run_suite() {
  local dir=$1
  shift
  local log
  log=$(mktemp)
  echo "== $dir: building"
  meson compile -C "$dir" >"$log" 2>&1 || { cat "$log"; rm -f "$log"; return 1; }
  echo "== $dir: testing${setup:+ ($setup)}"
  set +e
  meson test -C "$dir" ${setup:+--setup "$setup"} --print-errorlogs --num-processes 2 \
    --no-suite gst-repro "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  local ok bad
  ok=$(awk '/^Ok:/ {n+=$2} /^Expected Fail:/ {n+=$3} END {print n+0}' "$log")
  bad=$(awk '/^Fail:/ {n+=$2} /^Unexpected Pass:/ {n+=$3} /^Timeout:/ {n+=$2} END {print n+0}' "$log")
  rm -f "$log"
  passed=$((passed + ok))
  failed=$((failed + bad))
  [ "$rc" = 0 ] || status=1
}

configure build -Dwerror=true
setup= run_suite build "$@" || status=1

# The sink, the widgets and the application on Wayland too (GLX runs are X11's).
if [ "${VELMORA_WAYLAND:-1}" != 0 ] && [ $# = 0 ]; then
  setup=wayland run_suite build --suite gst-plugin --suite velmora-gtk --suite velmora-app \
    --no-suite x11-only || status=1
fi

if [ "${VELMORA_SANITIZE:-1}" != 0 ]; then
  # Introspection stays on: the typelib is made as in the normal build, and
  # the Python tests run against the sanitized library with its runtime
  # preloaded (see tests/lib/velmora/enhancers/meson.build).
  configure build-sanitize -Dwerror=true -Db_sanitize=address,undefined -Db_lundef=false \
    -Dintrospection=enabled -Dbench=false -Dexamples=false -Dbuildtype=debug
  setup= run_suite build-sanitize "$@" || status=1
fi

echo "tests: $passed passed, $failed failed"
exit $status
