#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#  1. the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer;
#  2. the threaded command-channel tests (label "tsan") under ThreadSanitizer;
#  3. every libFuzzer target for a short run (clang).
# FUZZ_SECONDS sets the length of each fuzz run (default 20).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== ASan+UBSan build and suite"
asan="$root/build/asan"
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1 -g" -DZW_SANITIZE=address,undefined >/dev/null
cmake --build "$asan" -j "$jobs"
ctest --test-dir "$asan" -j "$jobs" --output-on-failure --timeout 300 | tee -a "$summary"

echo "== ThreadSanitizer build of the threaded tests"
tsan="$root/build/tsan"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1 -g" -DZW_SANITIZE=thread >/dev/null
if cmake --build "$tsan" --target help | grep -q '^tsan_tests:'; then
  cmake --build "$tsan" -j "$jobs" --target tsan_tests
  ctest --test-dir "$tsan" -j "$jobs" -L tsan --output-on-failure --timeout 300 | tee -a "$summary"
fi

echo "== Fuzz targets (libFuzzer)"
fuzz="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1 -g" -DZW_FUZZ=ON -DZW_TESTS=OFF >/dev/null
if cmake --build "$fuzz" --target help | grep -q '^fuzzers:'; then
  cmake --build "$fuzz" -j "$jobs" --target fuzzers
  "$root/fuzz/run_all.sh" "$fuzz/fuzz" "${FUZZ_SECONDS:-20}"
fi

# One closing line over every CTest stage (a failure has already ended the run).
awk '/tests passed, .* tests failed out of/ { n += $NF } END { printf "all stages: %d passed, 0 failed\n", n }' "$summary"
