#!/usr/bin/env bash
# Installs everything Velmora needs to build, run and test, from Debian packages.
# Debian 13 installs directly; Debian 12 gets the Debian 13 suite with a low pin
# priority so that only the packages named here (and what they need) come from it.
# Safe to run again: when everything is present it checks and returns quickly.
set -euo pipefail

# The compiler comes from the system's own release (g++ 12 on Debian 12).
base_packages=(build-essential g++ ninja-build pkg-config gettext git)
packages=(
  meson
  libglib2.0-dev libgirepository-2.0-dev gobject-introspection
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  gstreamer1.0-gl gstreamer1.0-x gstreamer1.0-gtk4 gstreamer1.0-alsa
  libgtk-4-dev libadwaita-1-dev libpeas-2-dev libsoup-3.0-dev libmicrodns-dev
  libfreetype-dev libbz2-dev
  xvfb xauth dbus dbus-x11 libgl1-mesa-dri libegl-mesa0 libglx-mesa0 mesa-utils
  # Wayland test runs: the compositor, and its headers for the tests' input module
  weston libweston-14-dev
  # widget library tests: XTEST input, a window manager, a comma-decimal locale,
  # introspection data for the Python tests and GtkVideo's media backend
  libxtst-dev openbox locales
  gir1.2-gtk-4.0 gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0 libgtk-4-media-gstreamer python3-gi
  # enhancers: libpeas' C and Python loaders, and what Python enhancers import
  libpeas-2-0 gir1.2-glib-2.0
  # application tests: validators of its data files, X input from scripts
  desktop-file-utils appstream xdotool
  # fuzzing (tools/fuzz.sh, outside CI): clang with libFuzzer and its sanitizer runtimes
  clang-19 libclang-rt-19-dev libfuzzer-19-dev
  # API reference (meson option "docs"): HTML from the GIR files
  gi-docgen
  # MPRIS tests: a real client
  playerctl
  # remote-control server tests: HTTP and WebSocket clients, an mDNS browser,
  # and private network namespaces to run them in (tests/run-netns.sh)
  curl python3-websockets python3-zeroconf iproute2 util-linux
)

say() { printf 'install-deps: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

[ -r /etc/os-release ] || die "cannot read /etc/os-release; this script supports Debian 12 and 13 only"
. /etc/os-release
[ "${ID:-}" = debian ] || die "this is ${PRETTY_NAME:-an unknown system}; only Debian 12 (bookworm) and 13 (trixie) are supported"
case "${VERSION_ID:-}" in
  12) codename=bookworm ;;
  13) codename=trixie ;;
  *) die "Debian ${VERSION_ID:-(unknown)} is not supported; use Debian 12 or 13" ;;
esac

sudo=
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null || die "run as root, or install sudo"
  sudo=sudo
fi

missing() {
  local p
  for p in "${base_packages[@]}" "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

need=$(missing)
if [ -z "$need" ] && pkg-config --atleast-version=1.26 gstreamer-1.0 &&
   pkg-config --atleast-version=4.18 gtk4 && pkg-config --atleast-version=1.7 libadwaita-1; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
target=()
if [ "$codename" = bookworm ]; then
  list=/etc/apt/sources.list.d/velmora-trixie.sources
  pin=/etc/apt/preferences.d/velmora-trixie
  if [ ! -f "$list" ]; then
    say "adding the Debian 13 (trixie) suite with a low pin priority"
    $sudo tee "$list" >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  fi
  if [ ! -f "$pin" ]; then
    $sudo tee "$pin" >/dev/null <<'PIN'
Package: *
Pin: release n=trixie
Pin-Priority: 100
PIN
  fi
  target=(-t trixie)
fi

say "installing: $(echo $need | tr '\n' ' ')"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt() {
  if ! $sudo apt-get "$@" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    die "apt-get $1 failed"
  fi
}
apt update -qq
apt install -y -qq --no-install-recommends "${base_packages[@]}"
apt install -y -qq --no-install-recommends "${target[@]}" "${packages[@]}"

pkg-config --atleast-version=1.26 gstreamer-1.0 || die "GStreamer 1.26 development files are missing after install"
pkg-config --atleast-version=4.18 gtk4 || die "GTK 4.18 development files are missing after install"
pkg-config --atleast-version=1.7 libadwaita-1 || die "libadwaita 1.7 development files are missing after install"
say "done"
