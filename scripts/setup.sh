#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine (run as root),
# builds the Windows gpgs (1.4 and 2.2) into the build tree's cache with their
# German and Russian catalogs, and makes the wine prefixes.
# Everything is skipped when already present, so a second run takes a second.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/build/cache"
mkdir -p "$cache"

packages=(cmake ninja-build g++ make libgtest-dev googletest g++-mingw-w64-i686
          binutils-mingw-w64-i686 wine wine32 fonts-wine xvfb x11-utils imagemagick xdotool
          gnupg1 gnupg1-l10n gpg gpg-agent gnupg-l10n gettext dpkg-dev file clang libclang-rt-dev
          python3 sq bzip2 xz-utils patch
          libgpg-error-mingw-w64-dev libgcrypt-mingw-w64-dev libassuan-mingw-w64-dev
          libksba-mingw-w64-dev libnpth-mingw-w64-dev libz-mingw-w64-dev)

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

# Debian's sources, downloaded once per run of this script (a gpg and its
# catalogs come from the same one) and removed at its end.
sources="$cache/debian-sources"
rm -rf "$sources"
trap 'rm -rf "$sources"' EXIT

# fetch_debian_source PACKAGE [RELEASE APT-OPTION...]: downloads Debian's
# source of a package (once per run) and checks its upstream tarball (and the
# Debian archive, when one is given) against the SHA-256 sums of the .dsc.
# Without more arguments the source comes from the machine's own apt sources;
# with them, from the apt configuration that the options name (a release's
# sources of the project's own), into a folder of that release's. Sets dsc,
# tarball and debian_tarball, absolute paths (debian_tarball empty when the
# archive is missing).
fetch_debian_source() {
    local package=$1
    local dir="$sources/$package"
    shift
    if [ $# -gt 0 ]; then
        dir="$sources/$1/$package"
        shift
    fi
    if [ ! -d "$dir" ]; then
        mkdir -p "$dir"
        # Only the upstream tarball is needed; the Debian patch archive may be
        # missing on the mirror, so a failure of that one download is tolerated.
        (cd "$dir" && apt-get "$@" source --download-only "$package" >apt-source.log 2>&1) || true
    fi
    dsc=$(ls "$dir/$package"_*.dsc 2>/dev/null | head -n 1)
    tarball=$(ls "$dir/$package"_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n 1)
    debian_tarball=$(ls "$dir/$package"_*.debian.tar.* 2>/dev/null | head -n 1 || true)
    if [ -z "$dsc" ] || [ -z "$tarball" ]; then
        cat "$dir/apt-source.log" >&2
        echo "setup: could not download the $package source" >&2
        exit 1
    fi
    local file want have files=("$tarball")
    [ -z "$debian_tarball" ] || files+=("$debian_tarball")
    for file in "${files[@]}"; do
        want=$(awk '/^Checksums-Sha256:/{on=1;next} /^[^ ]/{on=0} on && $3==f {print $1}' \
            f="$(basename "$file")" "$dsc")
        have=$(sha256sum "$file" | cut -d' ' -f1)
        if [ -z "$want" ] || [ "$want" != "$have" ]; then
            echo "setup: SHA-256 of $file does not match $dsc" >&2
            exit 1
        fi
    done
}

# apply_debian_patches SRCDIR PATCHES PATCH...: applies each patch of
# PATCHES (Debian's debian/patches) that applies cleanly to SRCDIR; sets
# applied to those applied.
apply_debian_patches() {
    local srcdir=$1 patches=$2 p
    shift 2
    applied=()
    for p in "$@"; do
        if [ -f "$patches/$p" ] &&
            patch -d "$srcdir" -p1 --dry-run -s <"$patches/$p" >/dev/null 2>&1; then
            patch -d "$srcdir" -p1 -s <"$patches/$p"
            applied+=("$p")
        else
            echo "setup: Debian's patch $p does not apply to $srcdir; built without it" >&2
        fi
    done
}

# --- the Windows gpg.exe 1.4, built from Debian's gnupg1 source ----------------
gpgwin="$cache/gpg-win32"
if [ ! -x "$gpgwin/gpg.exe" ]; then
    work="$cache/gnupg1-src"
    rm -rf "$work" && mkdir -p "$work"
    cd "$work"
    fetch_debian_source gnupg1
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
    echo "Built from Debian's $(basename "$dsc" .dsc) for i686-w64-mingw32." >"$gpgwin/built-from.txt"
    cd "$root"
    rm -rf "$work"
fi

# --- the Windows gpg 2.2, built from Debian's gnupg2 source --------------------
# Against Debian's cross-built libraries; only OpenPGP and the agent. The
# programs and the DLLs they load lie side by side, as the Windows installer
# lays them out (gpgconf stops an agent through gpg-connect-agent).
gpg2win="$cache/gpg2-win32"
gpg2programs=(gpg.exe gpg-agent.exe gpgconf.exe gpg-connect-agent.exe)
gpg2dlls=(libgpg-error-0.dll libgcrypt-20.dll libassuan-0.dll libnpth-0.dll zlib1.dll)
# Debian's fixes for the flaws published against gpg 2.2.40, applied where
# they apply cleanly; the rest of Debian's series changes defaults and
# packaging, not the code's safety.
gpg2patches=(from-upstream/gpg-Fix-possible-memory-corruption-in-the-armor-parser.patch
             from-upstream/gpg-Avoid-potential-downgrade-to-SHA1-in-3rd-party-key-si.patch
             from-upstream/gpg-Error-out-on-unverified-output-for-non-detached-signa.patch
             gpg-Do-not-use-a-default-when-asking-for-another-output-f.patch)
gpg2_complete() {
    local f
    for f in "${gpg2programs[@]}" "${gpg2dlls[@]}"; do
        [ -f "$gpg2win/$f" ] || return 1
    done
}
if ! gpg2_complete; then
    work="$cache/gnupg2-src"
    rm -rf "$work" && mkdir -p "$work"
    cd "$work"
    fetch_debian_source gnupg2
    tar xf "$tarball"
    srcdir=$(find . -maxdepth 1 -type d -name 'gnupg-2*' | head -n 1)
    applied=()
    if [ -n "$debian_tarball" ]; then
        tar xf "$debian_tarball"
        apply_debian_patches "$srcdir" debian/patches "${gpg2patches[@]}"
    else
        echo "setup: no Debian archive for gnupg2; built without Debian's fixes" >&2
    fi
    cd "$srcdir"
    w32=/usr/i686-w64-mingw32
    ./configure --host=i686-w64-mingw32 \
        --with-libgpg-error-prefix="$w32" --with-libgcrypt-prefix="$w32" \
        --with-libassuan-prefix="$w32" --with-libksba-prefix="$w32" --with-npth-prefix="$w32" \
        --with-zlib="$w32" --disable-bzip2 --without-readline --disable-gpgsm \
        --disable-scdaemon --disable-dirmngr --disable-doc --disable-gpgtar \
        --disable-wks-tools --disable-tofu --disable-sqlite --disable-ntbtls --disable-gnutls \
        --disable-ldap --disable-libdns --disable-card-support --disable-ccid-driver \
        --disable-nls --disable-tests --disable-photo-viewers >"$work/configure.log" 2>&1 \
        || { tail -n 30 "$work/configure.log" >&2; exit 1; }
    # Only what the four programs need.
    for step in "common" "regexp" "kbx" "g10 gpg.exe" "agent gpg-agent.exe" \
                "tools gpgconf.exe gpg-connect-agent.exe"; do
        # shellcheck disable=SC2086
        make -j"$(nproc)" -C $step >>"$work/make.log" 2>&1 \
            || { tail -n 30 "$work/make.log" >&2; exit 1; }
    done
    staged="$gpg2win.new"
    rm -rf "$staged" && mkdir -p "$staged"
    cp g10/gpg.exe agent/gpg-agent.exe tools/gpgconf.exe tools/gpg-connect-agent.exe "$staged/"
    i686-w64-mingw32-strip "${gpg2programs[@]/#/$staged/}"
    # Debian puts zlib1.dll into lib/, the others into bin/.
    for dll in "${gpg2dlls[@]}"; do
        if [ -f "$w32/bin/$dll" ]; then
            cp "$w32/bin/$dll" "$staged/"
        elif [ -f "$w32/lib/$dll" ]; then
            cp "$w32/lib/$dll" "$staged/"
        else
            echo "setup: $dll not found under $w32" >&2
            exit 1
        fi
    done
    {
        echo "Built from Debian's $(basename "$dsc" .dsc) for i686-w64-mingw32."
        echo "Debian patches applied: ${applied[*]:-none}"
    } >"$staged/built-from.txt"
    rm -rf "$gpg2win" && mv "$staged" "$gpg2win"
    cd "$root"
    rm -rf "$work"
fi

# --- the German and Russian catalogs of both Windows gpgs -----------------------
# Compiled with msgfmt from the po files of the Debian sources the gpgs are
# built from, and laid out where each gpg looks for them, as its Windows
# installer lays them out:
# - gpg 1.4 (util/simple-gettext.c) reads gnupg.nls\<lang>.mo in the folder
#   that HKLM\Software\GNU\GnuPG "Install Directory" names, <lang> being
#   the value "Lang" of HKCU\Software\GNU\GnuPG (or of HKLM); only when
#   LANGUAGE is set, gnupg.nls\<LANGUAGE>.mo beside gpg.exe first. Its
#   installer puts gpg.exe and gnupg.nls into that folder and writes both
#   values. The catalogs go beside our gpg.exe; the registry values are the
#   tests' business (see tests/gpg/translated_gpg.h).
# - gpg 2.2 (common/homedir.c, and libgpg-error's src/init.c for its own
#   messages) reads share\locale\<lang>\LC_MESSAGES\gnupg2.mo and
#   libgpg-error.mo below the folder of gpg.exe, or below its parent when that
#   folder is named bin (the installer's layout); <lang> comes from LC_ALL,
#   LC_MESSAGES or LANG, else from the Windows locale (libgpg-error's
#   src/w32-gettext.c).
catalog_languages=(de ru)
msgfmt_version=$(dpkg-query -W -f='${Version}' gettext)

# compile_catalog PO MO: a po file (in whatever character set it declares)
# into a UTF-8 catalog, which both gpgs convert for their output themselves.
compile_catalog() {
    mkdir -p "$(dirname "$2")"
    msgconv --to-code=UTF-8 "$1" | msgfmt --output-file="$2.new" - || {
        echo "setup: msgfmt failed on $1" >&2
        exit 1
    }
    mv "$2.new" "$2"
}

# po_files PACKAGE DIR [RELEASE APT-OPTION...]: the po files of the catalog
# languages from Debian's source of PACKAGE (as fetch_debian_source fetches it
# with the other arguments), unpacked into DIR/<lang>.po.
po_files() {
    local lang patterns=()
    fetch_debian_source "$1" "${@:3}"
    for lang in "${catalog_languages[@]}"; do
        patterns+=("*/po/$lang.po")
    done
    rm -rf "$2" && mkdir -p "$2"
    tar xf "$tarball" -C "$2" --wildcards --no-anchored "${patterns[@]}" \
        || { echo "setup: $1 has no po files for ${catalog_languages[*]}" >&2; exit 1; }
    for lang in "${catalog_languages[@]}"; do
        find "$2" -path "*/po/$lang.po" -exec mv {} "$2/$lang.po" \;
    done
}

# note_catalogs FILE LINE: replaces the line on catalogs in a built-from.txt.
note_catalogs() {
    local kept=""
    [ -f "$1" ] && kept=$(grep -v '^Catalogs' "$1" || true)
    { [ -z "$kept" ] || printf '%s\n' "$kept"; echo "$2"; } >"$1.new"
    mv "$1.new" "$1"
}

gpg1_catalogs_complete() {
    local lang
    for lang in "${catalog_languages[@]}"; do
        [ -f "$gpgwin/gnupg.nls/$lang.mo" ] || return 1
    done
}
if ! gpg1_catalogs_complete; then
    po="$sources/gnupg1-po"
    po_files gnupg1 "$po"
    for lang in "${catalog_languages[@]}"; do
        compile_catalog "$po/$lang.po" "$gpgwin/gnupg.nls/$lang.mo"
    done
    [ -f "$gpgwin/built-from.txt" ] ||
        echo "gpg.exe: built by an earlier run of this set-up from Debian's gnupg1 source." \
            >"$gpgwin/built-from.txt"
    note_catalogs "$gpgwin/built-from.txt" \
        "Catalogs ${catalog_languages[*]}: gnupg.nls\\<lang>.mo, compiled with msgfmt (gettext $msgfmt_version) from po/<lang>.po of Debian's $(basename "$dsc" .dsc)."
fi

gpg2_catalogs_complete() {
    local lang file
    for lang in "${catalog_languages[@]}"; do
        for file in gnupg2.mo libgpg-error.mo; do
            [ -f "$gpg2win/share/locale/$lang/LC_MESSAGES/$file" ] || return 1
        done
    done
}
if ! gpg2_catalogs_complete; then
    po="$sources/gnupg2-po"
    po_files gnupg2 "$po"
    gnupg2_source=$(basename "$dsc" .dsc)
    for lang in "${catalog_languages[@]}"; do
        compile_catalog "$po/$lang.po" "$gpg2win/share/locale/$lang/LC_MESSAGES/gnupg2.mo"
    done
    # libgpg-error's messages come from its DLL, Debian's cross-built one: its
    # catalogs from the same Debian source.
    po="$sources/libgpg-error-po"
    po_files libgpg-error "$po"
    error_source=$(basename "$dsc" .dsc)
    dll_version=$(dpkg-query -W -f='${source:Version}' libgpg-error-mingw-w64-dev)
    if [ "$error_source" != "libgpg-error_$dll_version" ]; then
        echo "setup: $error_source is not the source of libgpg-error-mingw-w64-dev $dll_version" >&2
        exit 1
    fi
    for lang in "${catalog_languages[@]}"; do
        compile_catalog "$po/$lang.po" "$gpg2win/share/locale/$lang/LC_MESSAGES/libgpg-error.mo"
    done
    note_catalogs "$gpg2win/built-from.txt" \
        "Catalogs ${catalog_languages[*]}: share\\locale\\<lang>\\LC_MESSAGES\\gnupg2.mo from po/<lang>.po of Debian's $gnupg2_source and libgpg-error.mo from po/<lang>.po of Debian's $error_source, compiled with msgfmt (gettext $msgfmt_version)."
fi

# --- the project's own wine prefixes -------------------------------------------
# wineprefix for every wine test; wineprefix-translated for the tests with a
# translated gpg, which write the registry values of gpg 1.4's installer: in
# a prefix of their own, no other test's gpg 1.4 reads them; and
# wineprefix-installed for the tests of the first run, which lay the gpgs out
# as their installers do (C:\Program Files, HKLM, the default home): no other
# test finds them there.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
prepare_prefix() {
    export WINEPREFIX=$1
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot --init >/dev/null 2>&1 || true
        wineserver -w || true
    fi
    # Wine's own fonts (Tahoma for "MS Shell Dlg", Marlett for the caption
    # buttons) go into the prefix, where wine looks for them; without them the
    # dialogs are drawn in a much wider font than on Windows.
    local fonts="$WINEPREFIX/drive_c/windows/Fonts" f
    if [ -d /usr/share/wine/fonts ] && [ -d "$fonts" ]; then
        for f in /usr/share/wine/fonts/*; do
            [ -e "$fonts/$(basename "$f")" ] || cp "$f" "$fonts/"
        done
    fi
    # Xvfb has no window manager: wine keeps its windows to itself, so that
    # hiding or closing one does not wait seconds for a manager that never
    # answers.
    if ! grep -qs '^"Managed"="N"' "$WINEPREFIX/user.reg"; then
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 || true
        wineserver -w || true
    fi
}
prepare_prefix "$cache/wineprefix-translated"
prepare_prefix "$cache/wineprefix-installed"
prepare_prefix "$cache/wineprefix"
echo "setup: ready (gpg 1.4: $gpgwin/gpg.exe, gpg 2.2: $gpg2win/gpg.exe, each with catalogs ${catalog_languages[*]}, wine prefixes: $WINEPREFIX, $WINEPREFIX-translated and $WINEPREFIX-installed, OpenPGP.js: $peers)"
