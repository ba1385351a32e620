#!/bin/sh
# Runs a test program inside a D-Bus session of its own with a freshly unlocked gnome-keyring,
# its keyring files in a temp folder: the desktop's session and keyring are never reached.
# Works without a display and as root. Exit 77 (skipped) when the tools are missing.
set -eu
program="$1"
shift
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  echo "dbus-run-session or gnome-keyring-daemon missing: keyring tests skipped" >&2
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config" \
XDG_RUNTIME_DIR="$scratch/runtime" OMBRIX_PRIVATE_KEYRING=1 \
  dbus-run-session -- sh -c 'printf %s test-keyring-pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' \
  keyring-session "$program" "$@"
