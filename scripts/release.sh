#!/usr/bin/env bash
# Makes the release package dist/pellomar-<version>-win32.zip: pellomar.dll
# (a fresh build of the win32-release preset), the user's guide as README.txt,
# the translation template and the German translation, LICENSE, BUILDINFO.txt
# (commit, source date, compiler) and SHA256SUMS of all of them.
#
#   scripts/release.sh [--no-setup]
#
# The version comes from src/app/version.h. Built twice from the same commit,
# anywhere and at any time, on the same Debian packages, the DLL and the zip
# come out byte for byte the same: the dates are the commit's
# (SOURCE_DATE_EPOCH, taken from git unless set), the link writes no time and
# no build path, and the zip's entries have a fixed order, time and mode
# (scripts/repro-check.sh proves it). --no-setup skips scripts/setup.sh, for a
# machine already set up.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

fail() {
    echo "release: $*" >&2
    exit 1
}

setup=yes
case "${1:-}" in
--no-setup) setup=no ;;
'') ;;
*)
    echo "usage: scripts/release.sh [--no-setup]" >&2
    exit 2
    ;;
esac
[ "$setup" = yes ] && bash scripts/setup.sh

# --- what goes in ------------------------------------------------------------
version_part() {
    sed -n "s/^#define PELLOMAR_VERSION_$1 \([0-9]\{1,3\}\)$/\1/p" src/app/version.h
}
version=
for part in MAJOR MINOR PATCH BUILD; do
    value=$(version_part "$part")
    [ -n "$value" ] || fail "src/app/version.h has no number PELLOMAR_VERSION_$part"
    version="${version:+$version.}$value"
done

guide=docs/user-guide.md
template=lang/pellomar-template.txt
german=lang/pellomar-german.txt
for f in "$guide" LICENSE "$template" "$german"; do
    [ -f "$f" ] || fail "$f is missing; the package needs it (the translations are made in lang/)"
done

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    case "$SOURCE_DATE_EPOCH" in
    *[!0-9]*) fail "SOURCE_DATE_EPOCH is not a number of seconds: $SOURCE_DATE_EPOCH" ;;
    esac
elif ! SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    fail "not a git checkout: set SOURCE_DATE_EPOCH to the commit's time"
fi
export SOURCE_DATE_EPOCH
commit=$(git rev-parse HEAD 2>/dev/null) || commit="unknown (not a git checkout)"
if [ -n "$(git status --porcelain 2>/dev/null)" ]; then
    echo "release: the tree differs from commit $commit (see git status):" \
        "this package is not a build of that commit" >&2
    commit="$commit, with changes not committed"
fi

# --- the DLL, from scratch -----------------------------------------------------
build=build/win32-release
rm -rf "$build"
cmake --preset win32-release >/dev/null
cmake --build --preset win32-release -j "$(nproc)" >/dev/null
dll="$build/pellomar.dll"
cmake -DDLL="$dll" -DOBJDUMP=i686-w64-mingw32-objdump -P cmake/check_dll.cmake >/dev/null ||
    fail "$dll does not export and import what a plugin must"

# --- the package ---------------------------------------------------------------
package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "not installed"; }
buildinfo="$build/BUILDINFO.txt"
{
    echo "Pellomar Plugin $version for 32-bit Windows"
    echo
    echo "Commit: $commit"
    echo "Source date: $SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"
    echo "Preset: win32-release"
    echo
    echo "Debian packages of the build:"
    for p in g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix-runtime binutils-mingw-w64-i686 \
        mingw-w64-i686-dev cmake ninja-build; do
        echo "  $p $(package_version "$p")"
    done
    echo "  python3 (zip) $(python3 -c 'import platform, zlib; print(platform.python_version(), "zlib", zlib.ZLIB_RUNTIME_VERSION)')"
    echo
    echo "To check this package, build it again from the same commit (scripts/release.sh)"
    echo "and compare the SHA256SUMS files; with the same packages the zips are identical."
} >"$buildinfo"

mkdir -p dist
zip="dist/pellomar-$version-win32.zip"
python3 scripts/release_zip.py --epoch "$SOURCE_DATE_EPOCH" --out "$zip" \
    pellomar.dll="$dll" README.txt="$guide" pellomar-template.txt="$template" \
    pellomar-german.txt="$german" LICENSE=LICENSE BUILDINFO.txt="$buildinfo"
(cd dist && sha256sum "$(basename "$zip")" >"$(basename "$zip").sha256")

echo "release: $zip"
python3 -c 'import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read("SHA256SUMS").decode())' "$zip"
echo "release: $(cat "$zip.sha256")"
