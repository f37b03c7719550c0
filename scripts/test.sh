#!/usr/bin/env bash
# The whole test run: set-up, both builds, every test natively and under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
jobs=$(nproc)

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"

ctest --preset native -j "$jobs"

# Every fuzz target for a few seconds, over its corpus of seeds and kept
# findings first; skipped with a message when clang's libFuzzer is missing.
bash scripts/fuzz.sh --short

# The Windows tests run under wine, on an Xvfb display of their own (a console
# child gets a working console under wine only when a display is there; the
# notice box and the dialogs need it too).
export WINEPREFIX="$root/build/cache/wineprefix" WINEDEBUG=-all
display=
for n in $(seq 90 199); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display=$n
        break
    fi
done
[ -n "$display" ] || { echo "test: no free X display number" >&2; exit 1; }
Xvfb ":$display" -nolisten tcp -screen 0 1024x768x24 </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
stop() {
    wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
}
trap stop EXIT
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done
export DISPLAY=":$display"
# One wine server for the whole run, detached from our output.
wineserver -p </dev/null >/dev/null 2>&1 || true

ctest --preset win32 -j 4
