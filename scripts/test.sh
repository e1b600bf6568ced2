#!/usr/bin/env bash
# Sets up, builds and runs every test twice: an optimised build, then a build
# with AddressSanitizer and UndefinedBehaviorSanitizer where any report fails;
# then the tests with threads (label "threads") a third time, built with
# ThreadSanitizer, where any race or lock-order inversion fails.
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

run_thread_build() {
  local dir=$1
  local suppressions="$PWD/scripts/tsan.supp"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZR_TSAN=ON -DZR_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target zr_thread_tests
  (cd "$dir" && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions" \
     ctest -L threads --output-on-failure -j "$jobs" --timeout 600)
}

echo "== optimised build =="
run_build build/release
echo "== sanitizer build =="
run_build build/sanitize -DZR_SANITIZE=ON -DZR_BUILD_BENCH=OFF
echo "== thread sanitizer build (tests with threads) =="
run_thread_build build/tsan
echo "== all tests passed in all three builds =="
