#!/usr/bin/env bash
# The whole test run: set-up, both builds, every test natively and under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
jobs=$(nproc)

# The translation template is what the sources give.
bash scripts/translations.sh --check

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"

ctest --preset native -j "$jobs"

# The release package, built twice from HEAD in two fresh folders at two
# times: the DLL and the zip must come out byte for byte the same.
bash scripts/repro-check.sh

# The tests that run the plugin on several threads, under ThreadSanitizer.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target plugin_tests
TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/plugin_tests --gtest_filter='*Concurrency*:*StartupWorker*'

# Every fuzz target for a few seconds, over its corpus of seeds and kept
# findings first; skipped with a message when clang's libFuzzer is missing.
bash scripts/fuzz.sh --short

# The Windows tests run under wine, on an Xvfb display of their own (a console
# child gets a working console under wine only when a display is there; the
# notice box and the dialogs need it too).
export WINEPREFIX="$root/build/cache/wineprefix" WINEDEBUG=-all
. scripts/xvfb.sh
display=$(pm_free_display) || { echo "test: no free X display number" >&2; exit 1; }
translated="$root/build/cache/wineprefix-translated"
installed="$root/build/cache/wineprefix-installed"
stop() {
    wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$translated" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$installed" wineserver -k >/dev/null 2>&1 || true
    pm_stop_xvfb
}
trap stop EXIT
pm_start_xvfb "$display"
# One wine server for the whole run, detached from our output; and one each
# for the prefixes of the tests with a translated gpg and with an installed one.
wineserver -p </dev/null >/dev/null 2>&1 || true
WINEPREFIX="$translated" wineserver -p </dev/null >/dev/null 2>&1 || true
WINEPREFIX="$installed" wineserver -p </dev/null >/dev/null 2>&1 || true

ctest --preset win32 -j 4
