#!/usr/bin/env bash
# The soak: many messages each way through the two-profile conversation
# (default 1000), natively with gpg 1.4, 2.2 and 2.4; with --wine also under
# wine with the Windows gpg 1.4, 2.2 and 2.4 (a round trip with gpg 2.x takes
# about 3.5 s there). Prints the first-100 and last-100 averages.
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
    . scripts/xvfb.sh
    display=$(pm_free_display) || { echo "soak: no free X display number" >&2; exit 1; }
    trap pm_stop_xvfb EXIT
    pm_start_xvfb "$display"
    PELLOMAR_SOAK_MESSAGES=$count scripts/wine-run build/win32/tests/soak_tests.exe
fi
