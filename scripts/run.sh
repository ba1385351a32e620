#!/usr/bin/env bash
# Installs what is needed, builds and runs the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
GEN=()
command -v ninja >/dev/null && GEN=(-G Ninja)
cmake -S . -B "$BUILD_DIR" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
if [ -x "$BUILD_DIR/ui/ombrixsync" ]; then
  exec "$BUILD_DIR/ui/ombrixsync" "$@"
fi
# Until the desktop shell lands, the runnable piece is the fake cloud server the client is
# developed against: it serves a demo account on 127.0.0.1.
exec "$BUILD_DIR/tests/fakeserver_app" "$@"
