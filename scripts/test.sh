#!/usr/bin/env bash
# Sets up, builds and runs every test twice: an optimised build, then a build
# with AddressSanitizer and UndefinedBehaviorSanitizer where any report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

echo "== optimised build =="
run_build build/release
echo "== sanitizer build =="
run_build build/sanitize -DZR_SANITIZE=ON -DZR_BUILD_BENCH=OFF
echo "== all tests passed in both builds =="
