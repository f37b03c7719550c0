#!/usr/bin/env bash
# The benchmarks: builds the native tree in Release mode into build/bench when
# needed and runs the runner's CPU benchmark, the armor benchmark (reading
# received texts by their shape, a Markdown table) and the gpg benchmark,
# which prints a Markdown table of ratios, and the start-up's benchmark (the
# handler of the host's event next to the three gpg runs it hands to the
# worker); then, under wine, a received message through the plugin next to the
# same runs of the Windows gpg 2.2 and of the Windows gpg 2.4 (built by
# scripts/setup.sh into build/cache/gpg2-win32 and gpg24-win32), and the
# start-up's benchmark with the Windows gpgs.
#   scripts/bench.sh [repetitions]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLOMAR_SANITIZE=OFF >/dev/null
fi
cmake --build "$build" --target gpg_bench runner_cpu armor_bench startup_bench >/dev/null
"$build/bench/runner_cpu"
echo
"$build/bench/armor_bench"
echo
"$build/bench/gpg_bench" "$@"
echo
"$build/bench/startup_bench"

if [ ! -f "$root/build/cache/gpg2-win32/gpg.exe" ]; then
    echo "bench: no Windows gpg 2.2 in build/cache/gpg2-win32 (scripts/setup.sh builds it); the wine benchmark is skipped" >&2
    exit 0
fi
cd "$root"
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target wine_bench startup_bench >/dev/null
. scripts/xvfb.sh
display=$(pm_free_display) || { echo "bench: no free X display number" >&2; exit 1; }
trap pm_stop_xvfb EXIT
pm_start_xvfb "$display"
echo
scripts/wine-run build/win32/bench/wine_bench.exe "${1:-11}" gpg2exe | tr -d '\r'
echo
scripts/wine-run build/win32/bench/wine_bench.exe "${1:-11}" gpg24exe | tr -d '\r'
echo
scripts/wine-run build/win32/bench/startup_bench.exe | tr -d '\r'
