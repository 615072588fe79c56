#!/usr/bin/env bash
# Builds the optimised agent and the end-to-end benchmark (the "bench"
# preset: build/bench), then measures the agent against the command-channel
# stand-in and prints one table, least and median of the runs. Options go to
# the driver, for example:
#
#   bash bench/e2e.sh --records 1000000 --runs 3
#
# BUILD_DIR names another build folder, configured already as an optimised
# build without sanitizers; JOBS the build's parallelism (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -n "${BUILD_DIR:-}" ]]; then
  build=$BUILD_DIR
  if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" ||
     grep -q '^ZW_SANITIZE:STRING=.' "$build/CMakeCache.txt"; then
    echo "e2e.sh: $build is not an optimised build without sanitizers" >&2
    exit 2
  fi
else
  build=$root/build/bench
  (cd "$root" && cmake --preset bench) >&2
fi
cmake --build "$build" -j "${JOBS:-3}" --target e2e_driver >&2
exec "$build/bench/e2e_driver" "$@"
