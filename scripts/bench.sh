#!/usr/bin/env bash
# Builds the optimised tree and runs the signal benchmarks; prints how much
# faster the power estimate and the dump writer are than their plain forms,
# both measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target signal_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
build/release/bench/signal_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$out" --benchmark_out_format=json "$@"
/usr/bin/python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
def ratio(slow, fast, what):
    r = runs[slow] / runs[fast]
    print(f"{what}: {r:.1f}x faster (median {runs[fast]:.1f} vs {runs[slow]:.1f} ns){'' if r >= 5 else '  BELOW GOAL 5x'}")
ratio("BM_SignalPowerDirect", "BM_SignalPower", "SignalPower vs direct convolution")
r = runs["BM_SignalPowerDirect"] / runs["BM_SignalPowerBaseline"]
print(f"  (two-lane form, used without AVX2: {r:.1f}x)")
ratio("BM_DumpFprintf", "BM_DumpWrite", "dump files vs fprintf %f")
PY
