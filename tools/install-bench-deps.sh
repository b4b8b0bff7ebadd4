#!/usr/bin/env bash
# Installs what the benchmarks need beyond tools/install-deps.sh: the peers
# they measure Velmora against. Not part of the test path: a benchmark whose
# peer is missing is skipped at configure time. Each block belongs to the
# benchmarks named in its heading; keep a block's lines together.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

packages=(
  # bench/lib/velmora (enhancers, playlists): a player with a page extractor, and a playlist parser
  mpv yt-dlp libtotem-plparser-dev
  # bench/lib/velmora (discoverer): GStreamer's own discoverer tool
  gstreamer1.0-plugins-base-apps
  # bench/bin/velmora-app: the application against Celluloid and mpv
  mpv celluloid
  # bench/lib/velmora (server): an HTTP load generator, VLC's HTTP interface and mpv's JSON IPC
  wrk vlc-bin vlc-plugin-base mpv
)

sudo=
[ "$(id -u)" = 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
# Where install-deps.sh pinned the Debian 13 suite low (a Debian 12 base),
# the peers come from it, built on the same GTK and libadwaita as Velmora.
target=()
if [ -f /etc/apt/preferences.d/velmora-trixie ]; then
  target=(-t trixie)
fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-bench-deps: installing ${missing[*]}" >&2
  $sudo apt-get install -y -qq --no-install-recommends "${target[@]}" "${missing[@]}" >/dev/null
fi
