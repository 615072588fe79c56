#!/usr/bin/env bash
# Builds the optimised agent and the CPU-quota probe (the "bench" preset:
# build/bench), runs the agent in a cgroup of its own held to a share of
# one CPU, sends it honest heavy work from 127.0.0.1, and reports how the
# calls ended and whether the agent cut or refused that client:
#
#   bash bench/cpu_quota.sh --cpu 0.25 --seconds 60
#
# Options go to the probe (--help lists them). AGENT names another zoneward
# program to measure (default: this checkout's); JOBS sets the build's
# parallelism (default 3). Making the cgroup needs root; where none can be
# made the probe prints "skipped: ..." and ends with status 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
(cd "$root" && cmake --preset bench) >&2
cmake --build "$build" -j "${JOBS:-3}" --target cpu_quota_probe >&2
exec "$build/bench/cpu_quota_probe" --agent "${AGENT:-$build/radedevor/zoneward}" \
  --standin "$build/bench/e2e_standin" "$@"
