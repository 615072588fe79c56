#!/usr/bin/env bash
# Builds the optimised agent and the abuse probe (the "bench" preset:
# build/bench) and runs both probes against a fresh agent each:
#
#   bash bench/abuse.sh
#
# Options after the probe's name go to it, for example
#   bash bench/abuse.sh connections --count 2200
# JOBS sets the build's parallelism (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
(cd "$root" && cmake --preset bench) >&2
cmake --build "$build" -j "${JOBS:-3}" --target abuse_probe >&2
probe=$build/bench/abuse_probe
agent=$build/radedevor/zoneward
if [[ $# -gt 0 ]]; then
  exec "$probe" --agent "$agent" "$@"
fi
echo "== 1100 idle connections for 3 s, descriptor limit 1024"
"$probe" --agent "$agent" --nofile 1024 connections --count 1100 --hold 3 --after 3 30
echo "== 20 s rapid-reset flood on one connection"
"$probe" --agent "$agent" reset --seconds 20
