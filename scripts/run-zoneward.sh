#!/usr/bin/env bash
# Installs what is missing, builds the agent and runs it in the foreground.
# Arguments are passed to zoneward; PORT, LOGLEVEL and ./ssl are read as usual.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# Presets are read from the source folder; the agent keeps the caller's
# working directory, where it looks for ssl/.
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target zoneward)
exec "$root/build/release/radedevor/zoneward" "$@"
