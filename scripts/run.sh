#!/usr/bin/env bash
# Installs the dependencies, builds a release binary and starts the server
# in the current directory on its default configuration.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
bash "$src/scripts/deps.sh"
cmake -S "$src" -B "$src/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSOLVANE_TESTS=OFF >/dev/null
cmake --build "$src/build-release" -j "$(nproc)" --target solvane
exec "$src/build-release/solvane" start "$@"
