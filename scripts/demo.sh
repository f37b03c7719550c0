#!/usr/bin/env bash
# The main job: sets the machine up, builds the Windows plugin and the demo,
# and plays a conversation between Alice and Bob through the messenger
# stand-in under wine, each with their own copy of pellomar.dll and the
# Windows gpg 2.4 that today's GnuPG installers bring (built by the set-up
# into build/cache/gpg24-win32/gpg.exe; the templates for gpg 2.1 and later):
# every step, the texts on the wire and both message windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target pellomar pm_demo >/dev/null

# The dialogs need a display: an Xvfb of our own on a free number.
export PELLOMAR_WINEPREFIX="$root/build/cache/wineprefix"
. scripts/xvfb.sh
display=$(pm_free_display) || { echo "demo: no free X display number" >&2; exit 1; }
stop() {
    WINEPREFIX="$PELLOMAR_WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
    pm_stop_xvfb
}
trap stop EXIT
pm_start_xvfb "$display"

echo "pellomar.dll: $root/build/win32/pellomar.dll"
echo "Running the conversation under wine with the Windows gpg 2.4 (about 30 seconds)."
echo
scripts/wine-run build/win32/demo/pm_demo.exe | tr -d '\r'
