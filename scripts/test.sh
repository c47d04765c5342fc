#!/usr/bin/env bash
# Builds and runs every test: the normal build and real clients against it
# (tests/interop), then ASan+UBSan, then TSan, then the fuzz targets for a
# bounded time each (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
JOBS=$(nproc)
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DSOLVANE_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 180)
}
# -O2 without debug info: the info is a third of this build's compile time,
# and nothing here reads it (the sanitizer builds keep theirs for reports).
run build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
bash tests/interop/run.sh build/solvane
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
run build-tsan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread
bash scripts/fuzz.sh
