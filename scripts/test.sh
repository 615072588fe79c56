#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test, each stage from
# its preset in CMakePresets.json:
#  1. asan: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer;
#  2. tsan: the threaded tests (label "tsan") under ThreadSanitizer;
#  3. fuzz: every libFuzzer target for a short run (clang);
#  4. format: every tracked C++ file already laid out as .clang-format says.
# FUZZ_SECONDS sets the length of each fuzz run (default 20). A stage whose
# tests fail does not stop the later ones; a build that fails does. The
# closing line counts what ran in all stages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh"
jobs=$(nproc)
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# ctest STAGE: runs the preset's tests; records "passed failed" for the stage.
run_ctest() {
  local out
  out=$(mktemp)
  ctest --preset "$1" -j "$jobs" 2>&1 | tee "$out" || true
  local total failed
  total=$(sed -nE 's/.*tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2/p' "$out" | tail -n 1)
  failed=$(sed -nE 's/.*tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/p' "$out" | tail -n 1)
  if [ -z "$total" ]; then
    # No summary line: ctest itself failed (no tests found, a crash).
    echo "$1: ctest gave no summary" >&2
    echo "0 1" >>"$summary"
  else
    echo "$((total - failed)) $failed" >>"$summary"
  fi
  rm -f "$out"
}

echo "== ASan+UBSan build and suite"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
run_ctest asan

echo "== ThreadSanitizer build of the threaded tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
run_ctest tsan

echo "== Fuzz targets (libFuzzer)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
fuzz_passed=0
fuzz_failed=0
for bin in "$root"/build/fuzz/fuzz/*_fuzz; do
  if "$root/fuzz/run_all.sh" "$bin" "${FUZZ_SECONDS:-20}"; then
    fuzz_passed=$((fuzz_passed + 1))
  else
    fuzz_failed=$((fuzz_failed + 1))
  fi
done
echo "$fuzz_passed $fuzz_failed" >>"$summary"

echo "== Layout (clang-format)"
if "$root/scripts/format.sh" --dry-run -Werror; then
  echo "1 0" >>"$summary"
else
  echo "format: run scripts/format.sh" >&2
  echo "0 1" >>"$summary"
fi

awk '{ p += $1; f += $2 } END { printf "all stages: %d passed, %d failed\n", p, f; exit (f > 0) }' "$summary"
