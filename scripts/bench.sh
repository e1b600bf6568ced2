#!/usr/bin/env bash
# Builds the optimised tree and runs the signal benchmarks; prints how much
# faster the power estimate and the dump writer are than their plain forms,
# both measured in the same run, in CPU time (a file write that waits for the
# disk would otherwise count). The dump benchmarks write both files of a
# capture with the same file handling on both sides, into $TMPDIR (default
# /dev/shm when it exists). Then the front end's CPU time per capture on the
# simulated board at the service's pace (the board's capture time between
# captures; the measuring thread's own time, the board's synthesis apart).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
((jobs > 4)) && jobs=4
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target signal_bench capture_bench >/dev/null
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then
    export TMPDIR=/dev/shm
fi
echo "dump files in ${TMPDIR:-/tmp} ($(stat -f -c %T "${TMPDIR:-/tmp}"))"
out=$(mktemp)
out2=$(mktemp)
trap 'rm -f "$out" "$out2"' EXIT
build/release/bench/signal_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$out" --benchmark_out_format=json "$@"
/usr/bin/python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b["cpu_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
def ratio(slow, fast, what, goal=None):
    if slow not in runs or fast not in runs:
        return
    r = runs[slow] / runs[fast]
    note = "" if goal is None or r >= goal else f"  BELOW GOAL {goal}x"
    print(f"{what}: {r:.1f}x faster (median CPU {runs[fast]:.0f} vs {runs[slow]:.0f} ns){note}")
ratio("BM_SignalPowerDirect", "BM_SignalPower", "SignalPower vs direct convolution", 5)
if "BM_SignalPowerDirect" in runs and "BM_SignalPowerBaseline" in runs:
    print(f"  (two-lane form, used without AVX2: {runs['BM_SignalPowerDirect'] / runs['BM_SignalPowerBaseline']:.1f}x)")
ratio("BM_DumpSnprintf", "BM_DumpWriteSamples", "dump files (both of a capture) vs snprintf %f, same file handling", 5)
ratio("BM_DumpSnprintf", "BM_DumpWrite", "  the same from doubles")
ratio("BM_FormatSnprintf", "BM_FormatFixed6", "  formatting alone")
PY
build/release/bench/capture_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$out2" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$out2" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median" and b["run_name"].startswith("BM_ChannelFrontEnd"):
        print(f"front end per capture at the service's pace (tuning, switch, capture, dumps, "
              f"temperature): {b['cpu_time'] / 2:.1f} us CPU, median")
PY
