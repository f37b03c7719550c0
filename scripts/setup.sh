#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine (run as root),
# builds the Windows gpg.exe into the build tree's cache and makes the wine prefix.
# Everything is skipped when already present, so a second run takes a second.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/build/cache"
mkdir -p "$cache"

packages=(cmake ninja-build g++ make libgtest-dev googletest g++-mingw-w64-i686
          binutils-mingw-w64-i686 wine wine32 fonts-wine xvfb x11-utils imagemagick xdotool
          gnupg1 gpg gpg-agent dpkg-dev file clang libclang-rt-dev python3 sq)

need_root() {
    if [ "$(id -u)" != 0 ]; then
        echo "setup: missing packages and not root; install them: $*" >&2
        exit 1
    fi
}

# --- Debian packages ---------------------------------------------------------
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    need_root "${missing[@]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# node and npm for OpenPGP.js, the tests' other side: Debian's, unless a node
# is there already.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    need_root nodejs npm
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    if command -v node >/dev/null 2>&1; then
        apt-get install -y -qq --no-install-recommends npm >/dev/null
    else
        apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
    fi
fi

# --- OpenPGP.js, at the version and with the integrity hashes of the lock file -
peers="$cache/peers"
lock="$root/tests/peers/package-lock.json"
if ! cmp -s "$lock" "$peers/package-lock.json" || [ ! -f "$peers/node_modules/openpgp/package.json" ]; then
    rm -rf "$peers" && mkdir -p "$peers"
    cp "$root/tests/peers/package.json" "$lock" "$peers/"
    # npm ci installs exactly what the lock file names and checks each
    # package against its hash; no package's install scripts run.
    (cd "$peers" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >/dev/null \
        || { rm -rf "$peers"; echo "setup: npm ci of OpenPGP.js failed" >&2; exit 1; }
fi

# --- deb-src entries mirroring the binary ones --------------------------------
src_list=/etc/apt/sources.list.d/pellomar-src.sources
src_line=/etc/apt/sources.list.d/pellomar-src.list
have_src() {
    grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}
if ! have_src; then
    need_root deb-src
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
        sed -e 's/^Types:.*$/Types: deb-src/' "$f"
        echo
    done > "$src_list"
    [ -s "$src_list" ] || rm -f "$src_list"
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list > "$src_line"
        [ -s "$src_line" ] || rm -f "$src_line"
    fi
    apt-get update -qq
fi

# --- the Windows gpg.exe, built from Debian's gnupg1 source --------------------
gpgwin="$cache/gpg-win32"
if [ ! -x "$gpgwin/gpg.exe" ]; then
    work="$cache/gnupg1-src"
    rm -rf "$work" && mkdir -p "$work"
    cd "$work"
    # Only the upstream tarball is needed; the Debian patch archive may be missing
    # on the mirror, so a failure of that one download is tolerated.
    apt-get source --download-only gnupg1 >apt-source.log 2>&1 || true
    dsc=$(ls gnupg1_*.dsc 2>/dev/null | head -n 1)
    tarball=$(ls gnupg1_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n 1)
    if [ -z "$dsc" ] || [ -z "$tarball" ]; then
        cat apt-source.log >&2
        echo "setup: could not download the gnupg1 source" >&2
        exit 1
    fi
    want=$(awk '/^Checksums-Sha256:/{on=1;next} /^[^ ]/{on=0} on && $3==f {print $1}' f="$tarball" "$dsc")
    have=$(sha256sum "$tarball" | cut -d' ' -f1)
    if [ -z "$want" ] || [ "$want" != "$have" ]; then
        echo "setup: SHA-256 of $tarball does not match $dsc" >&2
        exit 1
    fi
    tar xf "$tarball"
    srcdir=$(find . -maxdepth 1 -type d -name 'gnupg-1*' | head -n 1)
    cd "$srcdir"
    ./configure --host=i686-w64-mingw32 CFLAGS="-O2 -fcommon" \
        --disable-nls --disable-gnupg-iconv --disable-card-support \
        --disable-keyserver-helpers --disable-ldap --disable-hkp --disable-finger \
        --disable-mailto --without-readline --disable-asm --disable-exec \
        --disable-bzip2 --disable-dns-srv --disable-dns-cert >"$work/configure.log" 2>&1 \
        || { tail -n 30 "$work/configure.log" >&2; exit 1; }
    make -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -n 30 "$work/make.log" >&2; exit 1; }
    mkdir -p "$gpgwin"
    cp g10/gpg.exe "$gpgwin/gpg.exe"
    cd "$root"
    rm -rf "$work"
fi

# --- the project's own wine prefix --------------------------------------------
export WINEPREFIX="$cache/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
fi
# Wine's own fonts (Tahoma for "MS Shell Dlg", Marlett for the caption
# buttons) go into the prefix, where wine looks for them; without them the
# dialogs are drawn in a much wider font than on Windows.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
if [ -d /usr/share/wine/fonts ] && [ -d "$fonts" ]; then
    for f in /usr/share/wine/fonts/*; do
        [ -e "$fonts/$(basename "$f")" ] || cp "$f" "$fonts/"
    done
fi
# Xvfb has no window manager: wine keeps its windows to itself, so that hiding
# or closing one does not wait seconds for a manager that never answers.
if ! grep -qs '^"Managed"="N"' "$WINEPREFIX/user.reg"; then
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 || true
    wineserver -w || true
fi
echo "setup: ready (gpg.exe: $gpgwin/gpg.exe, wine prefix: $WINEPREFIX, OpenPGP.js: $peers)"
