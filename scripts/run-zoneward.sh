#!/usr/bin/env bash
# Installs what is missing, builds the agent and runs it in the foreground.
# Arguments are passed to zoneward; PORT, LOGLEVEL and ./ssl are read as usual.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZW_TESTS=OFF >/dev/null
cmake --build "$build" --target zoneward
exec "$build/radedevor/zoneward" "$@"
