#!/usr/bin/env bash
# Builds the optimised agent and the abuse probe (the "bench" preset:
# build/bench) and measures the agent against transport-level abuse, each
# measurement against a fresh agent:
#
#   bash bench/abuse.sh                      # all of them, about 25 minutes
#   bash bench/abuse.sh spread --uploader    # one, with its options
#   bash bench/abuse.sh fin-flood --runs 2   # the repeated ones, fewer times
#
# With arguments they go to the probe after --agent; AGENT names another
# zoneward program to measure (default: this checkout's). JOBS sets the
# build's parallelism (default 3). A flooded agent whose resident memory
# passes --memory-cap (MiB, default 8192) is killed, and its peak is
# reported as over the cap.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
(cd "$root" && cmake --preset bench) >&2
cmake --build "$build" -j "${JOBS:-3}" --target abuse_probe >&2
probe=$build/bench/abuse_probe
agent=${AGENT:-$build/radedevor/zoneward}
if [[ $# -gt 0 ]]; then
  exec "$probe" --agent "$agent" "$@"
fi
run() {
  echo "== $1"
  shift
  "$probe" --agent "$agent" "$@"
}
run "GetAgent from [::1]" ipv6
run "100 concurrent clients under small descriptor limits" low-nofile
for mode in "silent" "silent --tls" "hello" "preface" "preface --tls" "session" \
  "session --tls"; do
  # shellcheck disable=SC2086 # the mode's words are separate options
  run "1100 connections from 127.0.0.2 held 30 s: $mode" slots --mode $mode
done
run "agent CPU over 20 s with 1000 idle HTTP/2 sessions" idle-cpu
run "1100 idle connections for 3 s, descriptor limit 1024" --nofile 1024 connections \
  --count 1100 --hold 3 --after 3 30
run "20 s rapid-reset flood on one connection, in this process" reset --seconds 20
run "30 s rapid-reset flood on one reconnecting connection" reconnect
run "30 s rapid-reset flood from 8 addresses" many-sources
run "30 s rapid-reset flood, 4 processes x 25 paced connections" spread
run "the same, with a 256 KiB uploader from 127.0.0.3" spread --uploader
run "40 s of 180 streams every 500 ms from each of 128 addresses, then 60 s after" sub-bar
run "90 s of 90 streams every 500 ms from each of 64 addresses, then 60 s after" sub-bar \
  --sources 64 --streams 90 --seconds 90
run "the 128-address flood with a 256 KiB uploader from 127.0.0.3" scapegoat
run "30 s from 4 connections, each to a new address after every cut" rotating
run "15 s of connections sending 3000 streams and half-closing, 4 at once, 5 runs" fin-flood
run "the same 3000-stream bursts on 4 connections that stay open, 5 runs" keep-open
run "the half-closing flood at descriptor limit 256, a client from 127.0.0.3, 5 runs" \
  fin-nofile
for cpu in 0.25 0.5; do
  echo "== honest heavy work from 127.0.0.1 for 60 s, agent held to $cpu CPU"
  AGENT=$agent bash "$root/bench/cpu_quota.sh" --cpu "$cpu" --seconds 60
done
