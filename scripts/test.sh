#!/usr/bin/env bash
# Installs what is needed, configures, builds with all cores and runs every test.
#   --sanitize   the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer in its
#                own build folder (build-sanitize), so the plain build is left as it is.
#   --tsan       the same suite built with ThreadSanitizer in its own build folder (build-tsan);
#                any report fails the test that made it. Either compiler: CC=clang CXX=clang++.
set -euo pipefail
cd "$(dirname "$0")/.."
SANITIZE=0
TSAN=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) SANITIZE=1 ;;
    --tsan) TSAN=1 ;;
    *) echo "usage: $0 [--sanitize | --tsan]" >&2; exit 2 ;;
  esac
done
if [ "$SANITIZE" = 1 ] && [ "$TSAN" = 1 ]; then
  echo "$0: --sanitize and --tsan need builds of their own; run them one after the other" >&2
  exit 2
fi
bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
EXTRA=()
if [ "$SANITIZE" = 1 ]; then
  BUILD_DIR=${BUILD_DIR:-build-sanitize}
  EXTRA=(-DOMBRIX_SANITIZE=ON -DOMBRIX_BUILD_BENCH=OFF)
  # Any report fails the run: UBSan stops at the first finding, ASan checks leaks at exit.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(pwd)/scripts/lsan.supp}
elif [ "$TSAN" = 1 ]; then
  BUILD_DIR=${BUILD_DIR:-build-tsan}
  EXTRA=(-DOMBRIX_TSAN=ON -DOMBRIX_BUILD_BENCH=OFF)
  # Any report fails the test that made it; the suppressions cover races wholly inside system
  # libraries only (each with its reason in the file).
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$(pwd)/scripts/tsan.supp}
else
  BUILD_DIR=${BUILD_DIR:-build}
fi
GEN=()
command -v ninja >/dev/null && GEN=(-G Ninja)
if [ -f "$BUILD_DIR/CMakeCache.txt" ] && ! grep -q "CMAKE_GENERATOR:INTERNAL=${GEN[1]:-Unix Makefiles}" "$BUILD_DIR/CMakeCache.txt"; then
  rm -rf "$BUILD_DIR"
fi
cmake -S . -B "$BUILD_DIR" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${EXTRA[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
RUN=()
if [ "$TSAN" = 1 ] && command -v setarch >/dev/null; then
  # ThreadSanitizer needs its fixed memory layout, which the kernel's wider address
  # randomisation can break ("unexpected memory mapping"): the tests run without it.
  RUN=(setarch "$(uname -m)" -R)
fi
"${RUN[@]}" ctest --output-on-failure -j "$JOBS" --timeout 600
