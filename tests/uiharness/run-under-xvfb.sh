#!/bin/sh
# Runs a program on a virtual display of its own (Xvfb; the server picks a free display number
# itself, so runs in parallel never collide) inside a private D-Bus session with a freshly
# unlocked keyring and a home, runtime and config folder in a temp folder: the desktop's own
# display, session bus, keyring and home are never reached. This is `xvfb-run -a dbus-run-session
# --` without xvfb-run's race on the display number. Works as root. Exit 77 (skipped) when the
# tools are missing.
set -eu
program="$1"
shift
for tool in Xvfb dbus-run-session; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool missing: windowed tests skipped" >&2
    exit 77
  fi
done
scratch=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM
mkdir -m 700 "$scratch/home" "$scratch/runtime"
mkfifo "$scratch/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$scratch/displayfd" 2>"$scratch/xvfb.log" &
xvfb=$!
# Blocks until the server has written its display number (or has died: then the read sees EOF).
read -r display <"$scratch/displayfd" || true
if [ -z "${display:-}" ]; then
  echo "Xvfb did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config" \
XDG_CACHE_HOME="$scratch/home/.cache" XDG_RUNTIME_DIR="$scratch/runtime" \
  dbus-run-session -- sh -c '
    if command -v gnome-keyring-daemon >/dev/null 2>&1; then
      printf %s test-keyring-pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    fi
    exec "$@"' gui-session "$program" "$@"
