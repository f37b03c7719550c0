#!/usr/bin/env bash
# The main job: sets the machine up, builds the Windows plugin and the demo,
# and plays a conversation between Alice and Bob through the messenger
# stand-in under wine, each with their own copy of pellomar.dll and the
# Windows gpg.exe: every step, the texts on the wire and both message windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target pellomar pm_demo >/dev/null

# The dialogs need a display: an Xvfb of our own on a free number.
export PELLOMAR_WINEPREFIX="$root/build/cache/wineprefix"
display=
for n in $(seq 90 199); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display=$n
        break
    fi
done
[ -n "$display" ] || { echo "demo: no free X display number" >&2; exit 1; }
Xvfb ":$display" -nolisten tcp -screen 0 1024x768x24 </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
stop() {
    WINEPREFIX="$PELLOMAR_WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
}
trap stop EXIT
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done
export DISPLAY=":$display"

echo "pellomar.dll: $root/build/win32/pellomar.dll"
echo "Running the conversation under wine (a few seconds)."
echo
scripts/wine-run build/win32/demo/pm_demo.exe | tr -d '\r'
