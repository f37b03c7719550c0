#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine (run as root),
# builds the Windows gpgs (1.4, 2.2 and 2.4) into the build tree's cache with
# their German and Russian catalogs, and a Linux gpg 2.4 beside them, and makes
# the wine prefixes.
# Everything is skipped when already present, so a second run takes a second.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/build/cache"
mkdir -p "$cache"

packages=(cmake ninja-build g++ make libgtest-dev googletest g++-mingw-w64-i686
          binutils-mingw-w64-i686 wine wine32 fonts-wine xvfb x11-utils imagemagick xdotool
          gnupg1 gnupg1-l10n gpg gpg-agent gnupg-l10n gettext dpkg-dev file clang libclang-rt-dev
          python3 sq bzip2 xz-utils patch debian-archive-keyring
          libgpg-error-mingw-w64-dev libgcrypt-mingw-w64-dev libassuan-mingw-w64-dev
          libksba-mingw-w64-dev libnpth-mingw-w64-dev libz-mingw-w64-dev
          libgpg-error-dev libgcrypt20-dev libassuan-dev libksba-dev libnpth0-dev zlib1g-dev)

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

# --- Debian 13's sources, through an apt configuration of the project's own ---
# The machine's apt sources stay Debian 12's: a sources list of one Debian 13
# deb-src entry, on the mirror of the machine's Debian 12 entries, with apt's
# lists and cache in a folder of its own. The Release file is checked against
# Debian's archive keyring, which has Debian 13's keys.
trixie_apt="$cache/apt-trixie"
trixie_apt_options=(-o "Dir::Etc::SourceList=$trixie_apt/sources.list"
                    -o Dir::Etc::SourceParts=/dev/null
                    -o "Dir::State=$trixie_apt/state" -o "Dir::Cache=$trixie_apt/cache")
debian_keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# The URI of the machine's first Debian 12 entry for the release itself (not
# its updates or security suites), in .sources or one-line form.
debian_mirror() {
    local codename f
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || return 0
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v suite="$codename" 'BEGIN { RS = "" }
            {
                types = ""; suites = ""; uris = ""; enabled = "yes"
                n = split($0, lines, "\n")
                for (i = 1; i <= n; i++) {
                    line = lines[i]
                    if (line ~ /^#/) continue
                    key = tolower(line); sub(/:.*/, "", key)
                    value = line; sub(/^[^:]*:/, "", value)
                    if (key == "types") types = " " value " "
                    else if (key == "suites") suites = " " value " "
                    else if (key == "uris") uris = value
                    else if (key == "enabled") enabled = value
                }
                gsub(/[ \t]+/, " ", types); gsub(/[ \t]+/, " ", suites)
                gsub(/[ \t]/, "", enabled)
                if (enabled != "no" && types ~ / deb / && suites ~ (" " suite " ")) {
                    split(uris, u, " "); print u[1]; exit
                }
            }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n "s/^deb[ \t]\+\(\[[^]]*\][ \t]\+\)\?\([^ \t]\+\)[ \t]\+$codename[ \t].*/\2/p" "$f"
    done
}

# Writes the sources list and brings apt's lists of Debian 13's sources up to
# date, once a run and only when something is built from them.
trixie_updated=""
update_trixie_sources() {
    local mirror
    [ -z "$trixie_updated" ] || return 0
    mirror=$(debian_mirror | head -n 1)
    if [ -z "$mirror" ]; then
        echo "setup: no Debian entry in the machine's apt sources to take the mirror from" >&2
        exit 1
    fi
    [ -f "$debian_keyring" ] || { echo "setup: $debian_keyring is missing" >&2; exit 1; }
    mkdir -p "$trixie_apt/state/lists/partial" "$trixie_apt/cache/archives/partial"
    echo "deb-src [signed-by=$debian_keyring] $mirror trixie main" >"$trixie_apt/sources.list"
    if ! apt-get "${trixie_apt_options[@]}" update >"$trixie_apt/update.log" 2>&1 ||
        grep -qE 'GPG error|NO_PUBKEY|EXPKEYSIG|not signed|signatures? (couldn.t|could not) be verified' \
            "$trixie_apt/update.log"; then
        cat "$trixie_apt/update.log" >&2
        echo "setup: apt could not fetch and verify Debian 13's source lists" >&2
        exit 1
    fi
    trixie_updated=yes
}

# --- gpg 2.4 for Windows and Linux, built from Debian 13's gnupg2 source --------
# The Windows one as the 2.2 above, against the same Debian 12 cross-built
# libraries, and laid out the same way. Neither has keyboxd: it needs SQLite,
# which Debian does not cross-build, so keys stay in pubring.kbx (and no new
# home is given "use-keyboxd"). The Linux one is installed into a folder of its
# own, whose bin/gpg starts the bin/gpg-agent beside it.
gpg24win="$cache/gpg24-win32"
gpg24native="$cache/gpg24-native"
gpg24programs=(gpg.exe gpg-agent.exe gpgconf.exe gpg-connect-agent.exe)
gpg24native_programs=(gpg gpg-agent gpgconf gpg-connect-agent)
# What the four programs import beyond Windows' own DLLs, directly or through
# one another (the build checks it against i686-w64-mingw32-objdump -p).
gpg24dlls=(libassuan-0.dll libgcrypt-20.dll libgpg-error-0.dll libnpth-0.dll zlib1.dll)
# Debian's fixes for the flaws published against gpg 2.4.7, in the order of
# Debian's series, applied where they apply cleanly: the verification denial
# of service through a crafted subkey (CVE-2025-30258), with the change it
# builds on and the fixes of its regressions, and the four of gpg.fail (among
# them the armor parser's memory corruption, CVE-2025-68973). The rest of the
# series changes defaults and packaging, or code the four programs do not have.
gpg24patches=(from-upstream/gpg-Lookup-key-for-merging-inserting-only-by-primary-key.patch
              from-upstream/gpg-Remove-a-signature-check-function-wrapper.patch
              from-upstream/gpg-Fix-a-verification-DoS-due-to-a-malicious-subkey-in-t.patch
              from-upstream/gpg-Fix-regression-for-the-recent-malicious-subkey-DoS-fi.patch
              from-upstream/gpg-Fix-double-free-of-internal-data.patch
              from-upstream/gpg-Fix-another-regression-due-to-the-T7547-fix.patch
              gpg-Avoid-potential-downgrade-to-SHA1-in-3rd-party-k.patch
              gpg-Error-out-on-unverified-output-for-non-detached-.patch
              gpg-Fix-possible-memory-corruption-in-the-armor-pars.patch
              from-master/gpg-Do-not-use-a-default-when-asking-for-another-out.patch)
# Both builds leave out what the plugin does not use; keyboxd and SQLite
# (for TOFU too) are left out on both, as Windows has no SQLite here.
gpg24options=(--disable-bzip2 --without-readline --disable-gpgsm --disable-scdaemon
              --disable-dirmngr --disable-keyboxd --disable-tpm2d --disable-doc
              --disable-gpgtar --disable-wks-tools --disable-tofu --disable-sqlite
              --disable-ntbtls --disable-gnutls --disable-ldap --disable-libdns
              --disable-card-support --disable-ccid-driver --disable-tests
              --disable-photo-viewers)
w32=/usr/i686-w64-mingw32
gpg24win_options=(--host=i686-w64-mingw32
                  --with-libgpg-error-prefix="$w32" --with-libgcrypt-prefix="$w32"
                  --with-libassuan-prefix="$w32" --with-libksba-prefix="$w32"
                  --with-npth-prefix="$w32" --with-zlib="$w32" --disable-nls
                  "${gpg24options[@]}")

gpg24_complete() {
    local f
    for f in "${gpg24programs[@]}" "${gpg24dlls[@]}"; do
        [ -f "$gpg24win/$f" ] || return 1
    done
}
# Complete when its programs are there and name the folder they are in: the
# prefix is compiled in, so a copy of the cache elsewhere is built anew.
gpg24_native_complete() {
    local f
    for f in "${gpg24native_programs[@]}"; do
        [ -x "$gpg24native/bin/$f" ] || return 1
    done
    [ "$("$gpg24native/bin/gpgconf" --list-dirs bindir 2>/dev/null)" = \
      "$(cd "$gpg24native/bin" && pwd -P)" ]
}

# The DLL under $w32 (Debian puts zlib1.dll into lib/, the others into bin/).
mingw_dll() {
    local path
    for path in "$w32/bin/$1" "$w32/lib/$1"; do
        [ -f "$path" ] && { echo "$path"; return 0; }
    done
    return 0
}
# needed_dlls FILE...: the DLLs under $w32 that the files load, directly or
# through one another, one path a line; the DLLs they name that are not there
# are Windows' own.
needed_dlls() {
    local -A seen=()
    local todo=("$@") file name path
    while [ ${#todo[@]} -gt 0 ]; do
        file=${todo[0]}
        todo=("${todo[@]:1}")
        for name in $(i686-w64-mingw32-objdump -p "$file" | awk '/DLL Name:/ { print $3 }'); do
            [ -z "${seen[$name]:-}" ] || continue
            seen[$name]=1
            path=$(mingw_dll "$name")
            [ -n "$path" ] || continue
            echo "$path"
            todo+=("$path")
        done
    done
}

# gpg24_notes HOST WHY OPTION...: the first lines of a built-from.txt of gpg
# 2.4, after a build (from dsc and applied); WHY it has no keyboxd.
gpg24_notes() {
    echo "Built from Debian's $(basename "$dsc" .dsc) for $1."
    echo "Debian patches applied: ${applied[*]:-none}"
    echo "Without keyboxd (configure --disable-keyboxd --disable-sqlite): $2; keys are kept in pubring.kbx."
    echo "configure ${*:3}"
}

if ! gpg24_complete || ! gpg24_native_complete; then
    work="$cache/gnupg24-src"
    rm -rf "$work" && mkdir -p "$work"
    cd "$work"
    update_trixie_sources
    fetch_debian_source gnupg2 trixie "${trixie_apt_options[@]}"
    tar xf "$tarball"
    srcdir="$work/$(find . -maxdepth 1 -type d -name 'gnupg-2*' -printf '%f\n' | head -n 1)"
    applied=()
    if [ -n "$debian_tarball" ]; then
        tar xf "$debian_tarball"
        apply_debian_patches "$srcdir" "$work/debian/patches" "${gpg24patches[@]}"
    else
        echo "setup: no Debian archive for gnupg2 2.4; built without Debian's fixes" >&2
    fi

    if ! gpg24_complete; then
        mkdir -p "$work/w32" && cd "$work/w32"
        "$srcdir/configure" "${gpg24win_options[@]}" >"$work/w32-configure.log" 2>&1 \
            || { tail -n 30 "$work/w32-configure.log" >&2; exit 1; }
        # Only what the four programs need.
        for step in "common" "regexp" "kbx" "g10 gpg.exe" "agent gpg-agent.exe" \
                    "tools gpgconf.exe gpg-connect-agent.exe"; do
            # shellcheck disable=SC2086
            make -j"$(nproc)" -C $step >>"$work/w32-make.log" 2>&1 \
                || { tail -n 30 "$work/w32-make.log" >&2; exit 1; }
        done
        staged="$gpg24win.new"
        rm -rf "$staged" && mkdir -p "$staged"
        cp g10/gpg.exe agent/gpg-agent.exe tools/gpgconf.exe tools/gpg-connect-agent.exe "$staged/"
        i686-w64-mingw32-strip "${gpg24programs[@]/#/$staged/}"
        needed=$(needed_dlls "${gpg24programs[@]/#/$staged/}")
        if [ "$(echo "$needed" | xargs -r -n 1 basename | sort)" != \
             "$(printf '%s\n' "${gpg24dlls[@]}" | sort)" ]; then
            echo "setup: gpg 2.4 loads $(echo "$needed" | xargs -r -n 1 basename | xargs), not ${gpg24dlls[*]}" >&2
            exit 1
        fi
        # shellcheck disable=SC2086
        cp $needed "$staged/"
        {
            gpg24_notes i686-w64-mingw32 "it needs SQLite, which Debian does not cross-build" \
                "${gpg24win_options[@]}"
            echo "Against Debian 12's cross-built libraries:" \
                "$(dpkg-query -W -f='${Package} ${Version}, ' libgpg-error-mingw-w64-dev \
                    libgcrypt-mingw-w64-dev libassuan-mingw-w64-dev libksba-mingw-w64-dev \
                    libnpth-mingw-w64-dev libz-mingw-w64-dev | sed 's/, $//')."
        } >"$staged/built-from.txt"
        # The catalogs of an earlier build stay.
        [ ! -d "$gpg24win/share" ] || mv "$gpg24win/share" "$staged/"
        rm -rf "$gpg24win" && mv "$staged" "$gpg24win"
    fi

    if ! gpg24_native_complete; then
        # The prefix with no symbolic link in it: the programs find one
        # another through it wherever the cache is reached from.
        prefix="$(cd "$cache" && pwd -P)/gpg24-native"
        gpg24native_options=(--prefix="$prefix" "${gpg24options[@]}")
        mkdir -p "$work/native" && cd "$work/native"
        "$srcdir/configure" "${gpg24native_options[@]}" >"$work/native-configure.log" 2>&1 \
            || { tail -n 30 "$work/native-configure.log" >&2; exit 1; }
        make -j"$(nproc)" >"$work/native-make.log" 2>&1 \
            || { tail -n 30 "$work/native-make.log" >&2; exit 1; }
        staged="$work/native-installed"
        make install DESTDIR="$staged" >>"$work/native-make.log" 2>&1 \
            || { tail -n 30 "$work/native-make.log" >&2; exit 1; }
        gpg24_notes "$(gcc -dumpmachine)" "as the Windows build, for which Debian cross-builds no SQLite" \
            "${gpg24native_options[@]}" >"$staged$prefix/built-from.txt"
        rm -rf "$prefix" && mv "$staged$prefix" "$prefix"
        agent=$("$prefix/bin/gpgconf" --list-components | awk -F: '$1 == "gpg-agent" { print $3 }')
        if [ "$agent" != "$prefix/bin/gpg-agent" ]; then
            echo "setup: the Linux gpg 2.4 would start the agent $agent, not its own" >&2
            exit 1
        fi
        gpg24_native_complete || { echo "setup: the Linux gpg 2.4 in $prefix is incomplete" >&2; exit 1; }
    fi
    cd "$root"
    rm -rf "$work"
fi

# --- the German and Russian catalogs of the Windows gpgs -------------------------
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
# - gpg 2.4 the same way as 2.2; its libgpg-error.mo are those of 2.2, since
#   both load the same Debian 12 libgpg-error DLL.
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

gpg24_catalogs_complete() {
    local lang file
    for lang in "${catalog_languages[@]}"; do
        for file in gnupg2.mo libgpg-error.mo; do
            [ -f "$gpg24win/share/locale/$lang/LC_MESSAGES/$file" ] || return 1
        done
    done
}
if ! gpg24_catalogs_complete; then
    update_trixie_sources
    po="$sources/gnupg24-po"
    po_files gnupg2 "$po" trixie "${trixie_apt_options[@]}"
    gnupg24_source=$(basename "$dsc" .dsc)
    for lang in "${catalog_languages[@]}"; do
        compile_catalog "$po/$lang.po" "$gpg24win/share/locale/$lang/LC_MESSAGES/gnupg2.mo"
        cp "$gpg2win/share/locale/$lang/LC_MESSAGES/libgpg-error.mo" \
            "$gpg24win/share/locale/$lang/LC_MESSAGES/libgpg-error.mo"
    done
    # Where 2.2's came from, as its built-from.txt says.
    error_origin=$(grep -o "libgpg-error.mo from po/<lang>.po of Debian's [^ ,]*" \
        "$gpg2win/built-from.txt" | sed 's/^libgpg-error.mo //' || true)
    note_catalogs "$gpg24win/built-from.txt" \
        "Catalogs ${catalog_languages[*]}: share\\locale\\<lang>\\LC_MESSAGES\\gnupg2.mo from po/<lang>.po of Debian's $gnupg24_source, compiled with msgfmt (gettext $msgfmt_version), and libgpg-error.mo copied from gpg 2.2 ($error_origin), for the same libgpg-error DLL."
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
echo "setup: ready (gpg 1.4: $gpgwin/gpg.exe, gpg 2.2: $gpg2win/gpg.exe, gpg 2.4: $gpg24win/gpg.exe, each with catalogs ${catalog_languages[*]}, Linux gpg 2.4: $gpg24native/bin/gpg, wine prefixes: $WINEPREFIX, $WINEPREFIX-translated and $WINEPREFIX-installed, OpenPGP.js: $peers)"
