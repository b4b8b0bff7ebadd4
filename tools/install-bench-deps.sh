#!/usr/bin/env bash
# Installs the peers the benchmarks (bench/) measure Velmora against. Not
# needed to build or test: the benchmarks whose peer is missing are skipped
# at configure time. Run tools/install-deps.sh first (it sets up the Debian
# 13 suite on Debian 12).
set -euo pipefail

packages=(
  # enhancers and playlists: a player with a page extractor, and a playlist parser
  mpv yt-dlp libtotem-plparser-dev
)

sudo=
[ "$(id -u)" = 0 ] || sudo=sudo
. /etc/os-release
target=()
[ "${VERSION_CODENAME:-}" = bookworm ] && target=(-t trixie)
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -qq --no-install-recommends "${target[@]}" "${packages[@]}"
