#!/usr/bin/env bash
# Builds the release package twice from the commit at HEAD, in two fresh
# checkouts in different folders, a few seconds apart, under different time
# zones and umasks, and fails unless pellomar.dll and the zip come out byte
# for byte the same. Needs a machine set up by scripts/setup.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse HEAD)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_side() { # side TZ umask
    local side=$1 dir="$work/$1/pellomar"
    mkdir -p "$work/$side"
    # A clone of its own (sharing the objects, changing nothing in ours).
    git clone --quiet --shared --no-checkout "$root" "$dir"
    git -C "$dir" checkout --quiet --detach "$commit"
    (cd "$dir" && umask "$3" && TZ=$2 bash scripts/release.sh --no-setup >"$work/$side.log" 2>&1) || {
        cat "$work/$side.log" >&2
        echo "repro-check: the release build $side failed" >&2
        exit 1
    }
}

start=$(date +%s)
build_side a UTC 022
sleep 2 # another second on every clock
build_side b Pacific/Chatham 077

status=0
zips=("$work"/a/pellomar/dist/*.zip)
for f in build/win32-release/pellomar.dll "dist/$(basename "${zips[0]}")"; do
    a="$work/a/pellomar/$f" b="$work/b/pellomar/$f"
    if cmp -s "$a" "$b"; then
        echo "repro-check: $(basename "$f") identical (SHA-256 $(sha256sum <"$a" | cut -c1-16)...)"
    else
        echo "repro-check: $(basename "$f") differs between the two builds (offset, bytes):" >&2
        cmp -l "$a" "$b" | head -n 10 >&2 || true
        status=1
    fi
done
# Neither build's folder may show in its DLL.
for side in a b; do
    if grep -aqF "$work/$side" "$work/$side/pellomar/build/win32-release/pellomar.dll"; then
        echo "repro-check: the DLL of build $side holds its build path" >&2
        status=1
    fi
done
echo "repro-check: two release builds of ${commit:0:12} in $(($(date +%s) - start)) s"
exit "$status"
