#!/usr/bin/env bash
# The soak: many messages each way through the two-profile conversation
# (default 1000), natively with gpg 1.4 and gpg 2.2; with --wine also under
# wine with the Windows gpg.exe. Prints the first-100 and last-100 averages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

wine=no
count=1000
for arg in "$@"; do
    case "$arg" in
    --wine) wine=yes ;;
    *) count=$arg ;;
    esac
done

bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target soak_tests
PELLOMAR_SOAK_MESSAGES=$count build/native/tests/soak_tests

if [ "$wine" = yes ]; then
    cmake --preset win32 >/dev/null
    cmake --build --preset win32 --target soak_tests pellomar
    display=
    for n in $(seq 90 199); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
            display=$n
            break
        fi
    done
    [ -n "$display" ] || { echo "soak: no free X display number" >&2; exit 1; }
    Xvfb ":$display" -nolisten tcp -screen 0 1024x768x24 </dev/null >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
        [ -e "/tmp/.X11-unix/X$display" ] && break
        sleep 0.1
    done
    DISPLAY=":$display" PELLOMAR_SOAK_MESSAGES=$count scripts/wine-run build/win32/tests/soak_tests.exe
fi
