#!/usr/bin/env bash
# The benchmarks: builds the native tree in Release mode into build/bench when
# needed and runs the runner's CPU benchmark and the gpg benchmark, which
# prints a Markdown table of ratios.
#   scripts/bench.sh [repetitions]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLOMAR_SANITIZE=OFF >/dev/null
fi
cmake --build "$build" --target gpg_bench runner_cpu >/dev/null
"$build/bench/runner_cpu"
echo
"$build/bench/gpg_bench" "$@"
