#!/usr/bin/env bash
# Formats every tracked C++ file in place with the root .clang-format
# (clang-format 14). Arguments replace -i: `scripts/format.sh --dry-run -Werror`
# only reports what would change.
set -euo pipefail
cd "$(dirname "$0")/.."
args=("$@")
[ $# -gt 0 ] || args=(-i)
git ls-files -z '*.cc' '*.h' | xargs -0 clang-format "${args[@]}"
