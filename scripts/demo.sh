#!/usr/bin/env bash
# The main job: builds the plugin for Windows (and the native build used for
# fast testing) and says where the DLL is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target pellomar
cmake --preset native >/dev/null
cmake --build --preset native --target pellomar
echo
echo "pellomar.dll (32-bit Windows plugin): $root/build/win32/pellomar.dll"
echo "libpellomar.so (native build for tests): $root/build/native/libpellomar.so"
