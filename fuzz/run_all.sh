#!/usr/bin/env bash
# run_all.sh BUILD_DIR|BINARY SECONDS: runs every *_fuzz binary in BUILD_DIR
# (or the one BINARY) for SECONDS each, starting from its seeds in
# fuzz/corpus/<name>/ (copied, so the checked-in seeds never grow). Any crash, leak or time-out fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1; secs=$2
shopt -s nullglob
if [ -f "$dir" ]; then bins=("$dir"); else bins=("$dir"/*_fuzz); fi
for bin in "${bins[@]}"; do
  name=$(basename "$bin")
  work=$(mktemp -d)
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$work/"
  echo "-- $name (${secs}s)"
  "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" 2>"$work.log" \
    || { tail -n 60 "$work.log"; rm -rf "$work" "$work.log"; exit 1; }
  grep -E '^stat::number_of_executed_units' "$work.log" || true
  rm -rf "$work" "$work.log"
done
