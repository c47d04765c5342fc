#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 16, ASan+UBSan) and runs each for a
# bounded time on a scratch copy of its seed corpus, so nothing new is
# written into the tree. Fails on any crash, leak, failed property or input
# over its time limit; the input is kept in build-fuzz/artifacts/<target>/.
# FUZZ_SECONDS sets the time per target (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${FUZZ_SECONDS:-30}
JOBS=$(nproc)
cmake -S . -B build-fuzz -G Ninja -DSOLVANE_BENCH=OFF -DSOLVANE_TESTS=OFF -DSOLVANE_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$JOBS" --target fuzz
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=""
for corpus in tests/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  # The matcher gets a tight limit per input: a slow pattern is a fault.
  limit=5
  if [ "$name" = wildcard ]; then limit=1; fi
  work="$scratch/$name"
  artifacts="build-fuzz/artifacts/$name/"
  mkdir -p "$work" "$artifacts"
  cp -R "$corpus." "$work/"
  echo "fuzz $name: ${SECONDS_PER_TARGET}s, ${limit}s per input"
  if ! "build-fuzz/tests/fuzz/${name}_fuzz" -max_total_time="$SECONDS_PER_TARGET" -timeout="$limit" \
      -max_len=4096 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" "$work" \
      >"$scratch/$name.log" 2>&1; then
    tail -n 60 "$scratch/$name.log"
    for f in "$artifacts"*; do
      [ -f "$f" ] && echo "input $f (base64): $(head -c 4096 "$f" | base64 -w0)"
    done
    failed="$failed $name"
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$scratch/$name.log" || true
  fi
done
if [ -n "$failed" ]; then
  echo "fuzz targets failed:$failed"
  exit 1
fi
