#!/usr/bin/env bash
# Installs what the benchmarks need beyond tools/install-deps.sh: the peers
# they measure Velmora against. Not part of the test path. Each block belongs
# to the benchmarks named in its heading; keep a block's lines together.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

sudo=
[ "$(id -u)" = 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
# Where install-deps.sh pinned the Debian 13 suite low (a Debian 12 base),
# the peers come from it, built on the same GTK and libadwaita as Velmora.
target=()
if [ -f /etc/apt/preferences.d/velmora-trixie ]; then
  target=(-t trixie)
fi

# --- bench/bin/velmora-app: the application against Celluloid and mpv ---
app_bench_packages=(mpv celluloid)

missing=()
for p in "${app_bench_packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-bench-deps: installing ${missing[*]}" >&2
  $sudo apt-get install -y -qq --no-install-recommends "${target[@]}" "${missing[@]}" >/dev/null
fi
