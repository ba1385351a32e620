#!/usr/bin/env bash
# Installs every Debian package the client, its tests and its benchmarks need.
# Idempotent: when everything is present it prints nothing and touches nothing.
#   --fuzz   also clang and its libFuzzer runtime, for the fuzz build (scripts/test.sh --fuzz).
set -euo pipefail
FUZZ=0
for arg in "$@"; do
  case "$arg" in
    --fuzz) FUZZ=1 ;;
    *) echo "usage: $0 [--fuzz]" >&2; exit 2 ;;
  esac
done

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libpoco-dev libsqlite3-dev sqlite3 libutf8proc-dev libssl-dev openssl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  curl findutils
  libsecret-1-dev gnome-keyring dbus dbus-bin
  # The desktop shell and its windowed tests: the toolkit, the tray indicator, notifications,
  # a virtual display with a private session bus, screenshots and an icon theme; the image
  # library's SVG loader renders the program's icons at build time.
  libwxgtk3.2-dev libgtk-3-dev libayatana-appindicator3-dev libnotify-dev libx11-dev
  xvfb xauth x11-apps imagemagick adwaita-icon-theme librsvg2-common
)
if [ "$FUZZ" = 1 ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: need root to install: ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
