#!/usr/bin/env bash
# Builds when needed and plays the files or URIs given in the build tree's
# `velmora`; with none, plays a short sample clip that it makes first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

bash "$top/tools/install-deps.sh"
if [ -f "$top/build/build.ninja" ]; then
  meson compile -C "$top/build" >/dev/null
else
  meson setup "$top/build" >/dev/null
  meson compile -C "$top/build" >/dev/null
fi

if [ $# -eq 0 ]; then
  sample="$top/build/tests/fixtures/av-chapters.mkv"
  [ -f "$sample" ] || { echo "play: the sample clip was not made" >&2; exit 1; }
  set -- "$sample"
fi

# Files join a Velmora already running in this session.
exec meson devenv -C "$top/build" --workdir "$PWD" velmora "$@"
