#!/usr/bin/env bash
# Builds the optimised agent and the end-to-end benchmark, then measures the
# agent against the command-channel stand-in and prints one table (least and
# median of the runs). Options go to the driver, for example:
#
#   bash bench/e2e.sh --records 1000000 --runs 3
#
# BUILD_DIR picks the build folder (default build/bench: Release, no
# sanitizers); JOBS the build's parallelism (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" ||
   grep -q '^ZW_SANITIZE:STRING=.\+' "$build/CMakeCache.txt"; then
  echo "e2e.sh: $build is not an optimised build without sanitizers" >&2
  exit 2
fi
cmake --build "$build" -j "${JOBS:-3}" --target e2e_driver >&2
exec "$build/bench/e2e_driver" "$@"
