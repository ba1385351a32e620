#!/usr/bin/env bash
# Installs what is needed, builds, and shows the whole program at work: starts the bundled demo
# server (the fake cloud server) on 127.0.0.1 with the account "demo" (password "demo") and a
# few files, stores that login for a client with a home folder of its own, and starts the client
# against it. The client logs in by itself and brings the demo files into its sync folder.
#
#   bash scripts/run.sh            the demo (a fresh one each run, under build/demo)
#   bash scripts/run.sh --real     the client in your own home folder, for your own server: it
#                                  shows its login dialog (server URL, account, password)
#
# Environment: BUILD_DIR (default build), OMBRIX_DEMO_DIR (default $BUILD_DIR/demo),
# OMBRIX_RUN_NO_BUILD=1 uses the build that is there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
if [ -z "${OMBRIX_RUN_NO_BUILD:-}" ]; then
  GEN=()
  command -v ninja >/dev/null && GEN=(-G Ninja)
  cmake -S . -B "$BUILD_DIR" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target ombrixsync fakeserver_app demo_seed_login
fi
CLIENT="$BUILD_DIR/ui/ombrixsync"
SERVER="$BUILD_DIR/tests/fakeserver_app"
SEED="$BUILD_DIR/tests/demo_seed_login"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'TEXT'
run.sh: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set).
The client is a desktop program: it lives in the tray of a desktop session and shows windows
and notifications. Run this command from a terminal of your desktop session. On a machine
without a desktop the windowed tests still run on a virtual display: bash scripts/test.sh
TEXT
  exit 1
fi

if [ "${1:-}" = "--real" ]; then
  shift
  exec "$CLIENT" "$@"
fi

DEMO_DIR=${OMBRIX_DEMO_DIR:-$BUILD_DIR/demo}
DEMO_DIR=$(mkdir -p "$DEMO_DIR" && cd "$DEMO_DIR" && pwd)
# A fresh demo each run: the demo server keeps its files in memory only.
rm -rf "$DEMO_DIR/home" "$DEMO_DIR/files"
mkdir -p -m 700 "$DEMO_DIR/home"
mkdir -p "$DEMO_DIR/files/Documents" "$DEMO_DIR/files/Photos"
printf 'Welcome to the demo account.\nFiles you put into the sync folder go to the server.\n' >"$DEMO_DIR/files/Welcome.txt"
printf '# Plan\n\n1. Sync\n2. Share\n' >"$DEMO_DIR/files/Documents/Plan.md"
printf 'name,size\nalpha,1\nbeta,2\n' >"$DEMO_DIR/files/Documents/Numbers.csv"
head -c 65536 /dev/urandom >"$DEMO_DIR/files/Photos/noise.bin"

server=""
client=""
# Stops the client, then the demo server, whatever the client's exit status was.
stop() {
  if [ -n "$client" ]; then
    kill "$client" 2>/dev/null || true
    wait "$client" 2>/dev/null || true
  fi
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
}
trap stop EXIT
trap 'exit 130' INT TERM

"$SERVER" --host 127.0.0.1 --account demo:demo --data "$DEMO_DIR/files" >"$DEMO_DIR/server.log" 2>&1 &
server=$!
url=""
# Up to a minute: a busy machine can take long to start it; a server that ended stops the wait.
for _ in $(seq 1 600); do
  url=$(sed -n 's/^Fake cloud server listening on //p' "$DEMO_DIR/server.log")
  [ -n "$url" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ] || ! curl -fsS -o /dev/null "$url/"; then
  echo "run.sh: the demo server did not start:" >&2
  cat "$DEMO_DIR/server.log" >&2
  exit 1
fi
"$SEED" "$DEMO_DIR/home/OmbrixSyncData/client" "$url" demo demo

echo "Demo server: $url (account demo, password demo)"
echo "Client home: $DEMO_DIR/home (sync folder: $DEMO_DIR/home/OmbrixSync)"
echo "Stop with Exit in the tray menu or Ctrl+C here."
HOME="$DEMO_DIR/home" "$CLIENT" "$@" &
client=$!
wait "$client" || true
client=""
