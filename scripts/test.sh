#!/usr/bin/env bash
# Installs what is needed, configures, builds with all cores and runs every test.
#   --sanitize   the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer in its
#                own build folder (build-sanitize), so the plain build is left as it is.
#   --tsan       the same suite built with ThreadSanitizer in its own build folder (build-tsan);
#                any report fails the test that made it. Either compiler: CC=clang CXX=clang++.
#   --fuzz SECONDS  builds the libFuzzer programs with clang in their own build folder (build-fuzz)
#                and runs each for SECONDS, its seeds from fuzz/corpus/<target>/ and what it
#                learnt kept in build-fuzz/corpus/<target>/; an input that finds a fault is
#                written to build-fuzz/artifacts/<target>/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
SANITIZE=0
TSAN=0
FUZZ_SECONDS=
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) SANITIZE=1 ;;
    --tsan) TSAN=1 ;;
    --fuzz)
      shift
      FUZZ_SECONDS=${1:-}
      case "$FUZZ_SECONDS" in
        ''|*[!0-9]*) echo "$0: --fuzz needs a number of seconds" >&2; exit 2 ;;
      esac
      ;;
    *) echo "usage: $0 [--sanitize | --tsan | --fuzz SECONDS]" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$FUZZ_SECONDS" ]; then
  if [ "$SANITIZE" = 1 ] || [ "$TSAN" = 1 ]; then
    echo "$0: --fuzz brings its own sanitizers; run it on its own" >&2
    exit 2
  fi
  bash scripts/install-deps.sh --fuzz
  JOBS=${JOBS:-$(nproc)}
  BUILD_DIR=${BUILD_DIR:-build-fuzz}
  GEN=()
  command -v ninja >/dev/null && GEN=(-G Ninja)
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOMBRIX_FUZZ=ON -DOMBRIX_BUILD_TESTS=OFF -DOMBRIX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzz_all
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(pwd)/scripts/lsan.supp}
  failed=()
  for program in "$BUILD_DIR"/fuzz/fuzz_*; do
    name=$(basename "$program")
    case "$name" in fuzz_replay_*|fuzz_all) continue ;; esac
    target=${name#fuzz_}
    mkdir -p "$BUILD_DIR/corpus/$target" "$BUILD_DIR/artifacts/$target"
    echo "== $target: ${FUZZ_SECONDS}s"
    # Short per-input limits: an input that takes seconds is a fault of its own.
    if ! "$program" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
        -print_final_stats=1 -artifact_prefix="$BUILD_DIR/artifacts/$target/" \
        "$BUILD_DIR/corpus/$target" "fuzz/corpus/$target" > "$BUILD_DIR/artifacts/$target.log" 2>&1; then
      failed+=("$target")
      tail -n 40 "$BUILD_DIR/artifacts/$target.log"
    fi
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$BUILD_DIR/artifacts/$target.log" || true
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found faults in: ${failed[*]} (inputs in $BUILD_DIR/artifacts/)" >&2
    exit 1
  fi
  exit 0
fi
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
