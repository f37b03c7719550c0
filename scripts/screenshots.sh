#!/usr/bin/env bash
# Renders each dialog and page of the plugin headless, under wine on an Xvfb
# display, and saves a PNG of each in docs/ (ImageMagick's import).
#
#   scripts/screenshots.sh [--lang english|german|all]
#
# english: docs/NAME.png; german: the host's language pack loads
# lang/pellomar-german.txt, docs/NAME_de.png; all (the default): both sets,
# and docs/screenshots.sha256 records the digest of the sources they were made
# from (scripts/screenshots_sources.py: the dialog resources and the German
# translation's entries): the test screenshots_current fails once either has
# changed since, until the pictures are made again.
# PELLOMAR_XDISPLAY picks the display number (default: the first free one).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

languages="english german"
case "${1:-}" in
"") ;;
--lang)
    case "${2:-}" in
    english | german) languages=$2 ;;
    all) ;;
    *)
        echo "screenshots: --lang english, german or all" >&2
        exit 2
        ;;
    esac
    ;;
*)
    echo "usage: scripts/screenshots.sh [--lang english|german|all]" >&2
    exit 2
    ;;
esac

bash scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target ui_tests pellomar -j "$(nproc)"

export WINEPREFIX="${PELLOMAR_WINEPREFIX:-$root/build/cache/wineprefix}" WINEDEBUG=-all
. scripts/xvfb.sh
display=${PELLOMAR_XDISPLAY:-}
if [ -z "$display" ]; then
    display=$(pm_free_display) || { echo "screenshots: no free X display number" >&2; exit 1; }
fi
if pm_display_in_use "$display"; then
    echo "screenshots: display :$display is in use" >&2
    exit 1
fi
shots=$(mktemp -d)
program_pid=
stop() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    pm_stop_xvfb
    rm -rf "$shots"
}
trap stop EXIT
pm_start_xvfb "$display" 1280x1024x24

# The program shows one window at a time and waits for NAME.done.
export PELLOMAR_SHOTS="Z:${shots//\//\\}"
mkdir -p docs
# shoot LANGUAGE SUFFIX: one run of the program, pictures docs/NAME$SUFFIX.png.
shoot() {
    local language=$1 suffix=$2 taken=0 status=0 ready name xid caption
    rm -f "$shots"/*.ready "$shots"/*.done
    if [ "$language" = english ]; then
        unset PELLOMAR_SHOTS_LANG
    else
        export PELLOMAR_SHOTS_LANG=$language
    fi
    wine build/win32/tests/ui_tests.exe --gtest_also_run_disabled_tests \
        --gtest_filter='Screenshots.*' >"$shots/program.log" 2>&1 &
    program_pid=$!
    while kill -0 "$program_pid" 2>/dev/null; do
        for ready in "$shots"/*.ready; do
            [ -e "$ready" ] || continue
            name=$(basename "$ready" .ready)
            [ -e "$shots/$name.done" ] && continue
            xid=$(sed -n 1p "$ready")
            # The caption is in the translation's code page.
            caption=$(sed -n 2p "$ready" | iconv -f CP1252 -t UTF-8)
            if [ "$xid" = 0x0 ]; then
                xid=$(xdotool search --name "^${caption}\$" | head -n 1)
            fi
            sleep 0.5 # the last paint
            import -window "$xid" "docs/$name$suffix.png"
            echo "screenshots: docs/$name$suffix.png"
            taken=$((taken + 1))
            touch "$shots/$name.done"
        done
        sleep 0.2
    done
    wait "$program_pid" || status=$?
    program_pid=
    if [ "$status" != 0 ] || [ "$taken" = 0 ]; then
        cat "$shots/program.log" >&2
        echo "screenshots: the program failed ($status) or showed nothing ($language)" >&2
        exit 1
    fi
}

for language in $languages; do
    case $language in
    english) shoot english "" ;;
    german) shoot german _de ;;
    esac
done

if [ "$languages" = "english german" ]; then
    python3 scripts/screenshots_sources.py >docs/screenshots.sha256
    echo "screenshots: docs/screenshots.sha256"
fi
