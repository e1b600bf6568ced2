#!/usr/bin/env bash
# Sets up, builds and runs the system on the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
echo "Built: $(ls build/release | grep -E '^(orvand)$' || true)"
echo "The measurement service is not assembled yet; nothing runs."
