#!/usr/bin/env bash
# Installs the peers the benchmarks in bench/ run side by side with Velmora.
# Run tools/install-deps.sh first: on Debian 12 it adds the Debian 13 suite
# these come from, like the libraries they are compared against.
set -euo pipefail

packages=(
  # bench-discoverer: 200 queued files until all have durations, against
  # GStreamer's own discoverer tool on the same files
  gstreamer1.0-plugins-base-apps
)

say() { printf 'install-bench-deps: %s\n' "$*" >&2; }

. /etc/os-release
target=()
[ "${VERSION_ID:-}" = 12 ] && target=(-t trixie)

sudo=
[ "$(id -u)" != 0 ] && sudo=sudo

need=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || need+=("$p")
done
[ ${#need[@]} -eq 0 ] && exit 0

say "installing: ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -qq --no-install-recommends "${target[@]}" "${need[@]}"
say "done"
