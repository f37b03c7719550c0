#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets, fuzz/corpus/<target>/, from what
# gpg 1.4 (gpg1) and gpg 2.2 (gpg) really write: colon listings, the messages
# of a decryption without passphrase, armored messages, keys and signatures,
# and the command lines the engine builds. Run once; the corpora are kept in
# the repository. Files named regression-* are findings kept as regression
# cases: they are left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus="$root/fuzz/corpus"
export LC_ALL=C

work=$(mktemp -d)
cleanup() {
    gpgconf --homedir "$work/g2" --kill all >/dev/null 2>&1 || true
    gpgconf --homedir "$work/other2" --kill all >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# Output as the process runner hands it over: standard error merged into
# standard output, every LF a CR LF.
textmode() { perl -pe 's/(?<!\r)\n/\r\n/g'; }
# put TARGET NAME: standard input becomes the corpus file.
put() {
    mkdir -p "$corpus/$1"
    cat >"$corpus/$1/$2"
}
# A file of texts separated by NUL bytes.
joined() {
    local first=1
    for part in "$@"; do
        [ $first = 1 ] || printf '\0'
        printf '%s' "$part"
        first=0
    done
}

find "$corpus" -type f ! -name 'regression-*' -delete 2>/dev/null || true

g1="$work/g1"
g2="$work/g2"
other1="$work/other1"
other2="$work/other2"
mkdir -m 700 "$g1" "$g2" "$other1" "$other2"
for h in "$g2" "$other2"; do
    printf 'allow-loopback-pinentry\ns2k-count 65536\n' >"$h/gpg-agent.conf"
done
gpg1() { command gpg1 --homedir "$1" --batch "${@:2}"; }
gpg2() { command gpg --homedir "$1" --batch "${@:2}"; }

keys() { # passphrase-or-empty real comment email [protection line for gpg 2]
    printf 'Key-Type: RSA\nKey-Length: 1024\nSubkey-Type: RSA\nSubkey-Length: 1024\n'
    printf 'Name-Real: %s\n' "$2"
    [ -z "$3" ] || printf 'Name-Comment: %s\n' "$3"
    printf 'Name-Email: %s\nExpire-Date: 0\n' "$4"
    if [ -n "$1" ]; then printf 'Passphrase: %s\n' "$1"; else printf '%s' "${5:-}"; fi
    printf '%%commit\n'
}
{
    keys 's3cret pass' 'Test Key' work test@example.org
    keys 'colon pass 2' 'Colon: Tester' '' colon@example.org
} >"$work/keys1"
{
    keys 's3cret pass' 'Test Key' work test@example.org
    keys '' 'Colon: Tester' '' colon@example.org '%no-protection
'
} >"$work/keys2"
gpg1 "$g1" --gen-key "$work/keys1" >/dev/null 2>&1
gpg2 "$g2" --gen-key "$work/keys2" >/dev/null 2>&1
# gpg 2: a second user id, an elliptic-curve key, and keys only the other homes know.
gpg2 "$g2" --pinentry-mode loopback --passphrase 's3cret pass' \
    --quick-add-uid test@example.org 'Test Key (home) <home@example.org>' >/dev/null 2>&1
gpg2 "$g2" --pinentry-mode loopback --passphrase '' \
    --quick-gen-key 'Ed Curve <ed@example.org>' ed25519 default never >/dev/null 2>&1
keys '' 'Stranger' '' stranger@example.org '%no-protection
' | gpg2 "$other2" --gen-key >/dev/null 2>&1
keys '' 'Stranger One' '' stranger1@example.org | gpg1 "$other1" --gen-key >/dev/null 2>&1
# gpg 1.4 learns the gpg 2 key with two user ids.
gpg2 "$g2" --armor --export test@example.org >"$work/test2.asc"
gpg1 "$g1" --import "$work/test2.asc" >/dev/null 2>&1

# --- colon listings -------------------------------------------------------------
for v in 1 2; do
    home=$([ $v = 1 ] && echo "$g1" || echo "$g2")
    gpg$v "$home" --with-colon --list-public-keys 2>&1 | textmode | put detect_keys "gpg$v-public"
    gpg$v "$home" --with-colon --list-secret-keys 2>&1 | textmode | put detect_keys "gpg$v-secret"
    gpg$v "$home" --with-colons --with-fingerprint --list-public-keys 2>&1 | textmode |
        put detect_keys "gpg$v-public-fingerprints"
done
gpg2 "$g2" --with-colon --list-public-keys 2>&1 | put detect_keys gpg2-public-lf
gpg1 "$other1" --with-colon --list-public-keys 2>&1 | textmode | put detect_keys gpg1-one-key

# --- messages, keys and signatures ---------------------------------------------------
printf 'Hello Bob,\nsee you at 10:00.\n\n-- \nAlice\n' >"$work/plain"
enc() { # version home recipient... : armored message on standard output
    local v=$1 home=$2
    shift 2
    local args=()
    for r in "$@"; do args+=(--recipient "$r"); done
    gpg$v "$home" --yes --always-trust --armor --comment '' --no-version "${args[@]}" \
        --output - --encrypt "$work/plain"
}
enc 1 "$g1" test@example.org >"$work/m1-own.asc"
enc 2 "$g2" test@example.org >"$work/m2-own.asc"
enc 2 "$g2" colon@example.org >"$work/m2-colon.asc"
enc 2 "$g2" test@example.org colon@example.org >"$work/m2-two.asc"
enc 1 "$g1" colon@example.org test@example.org >"$work/m1-two.asc"
gpg2 "$other2" --armor --export >"$work/stranger2.asc"
gpg2 "$g2" --import "$work/stranger2.asc" >/dev/null 2>&1
enc 2 "$g2" stranger@example.org >"$work/m2-stranger.asc"
gpg1 "$other1" --armor --export >"$work/stranger1.asc"
gpg1 "$g1" --import "$work/stranger1.asc" >/dev/null 2>&1
enc 1 "$g1" stranger1@example.org >"$work/m1-stranger.asc"

for f in m1-own m2-own m2-two m1-two m2-stranger; do
    textmode <"$work/$f.asc" | put recv_event_type "$f"
done
gpg1 "$g1" --armor --export colon@example.org | textmode | put recv_event_type gpg1-public-key
gpg2 "$g2" --armor --export test@example.org | textmode | put recv_event_type gpg2-public-key
# A private key block's armor, its body cut to the first line.
gpg2 "$g2" --armor --export-secret-keys colon@example.org | sed -n '1,3p;$p' | textmode |
    put recv_event_type gpg2-private-key-armor
gpg1 "$g1" --passphrase 's3cret pass' --local-user test@example.org --clearsign \
    --output - "$work/plain" | textmode | put recv_event_type gpg1-clearsigned
gpg2 "$g2" --local-user colon@example.org --armor --detach-sign --output - "$work/plain" |
    textmode | put recv_event_type gpg2-signature
{
    cat "$work/m2-own.asc"
    gpg2 "$g2" --armor --export colon@example.org
} | textmode | put recv_event_type message-and-key
{
    printf -- '-----END PGP MESSAGE-----\r\nthe end before the beginning\r\n'
    printf -- '-----BEGIN PGP MESSAGE-----\r\n'
} | put recv_event_type end-before-begin
head -c 200 "$work/m1-own.asc" | textmode | put recv_event_type cut-off-message
printf 'Hi, are you there? :-)' | put recv_event_type chat

# --- what gpg says while trying to decrypt without a passphrase -------------------------
# Without a passphrase these runs fail: their exit code does not count.
dec1() { { gpg1 "$g1" --decrypt "$1" </dev/null 2>&1 || true; } | textmode; }
dec2() { { gpg2 "$g2" --pinentry-mode cancel --decrypt "$1" </dev/null 2>&1 || true; } | textmode; }
# gpg-agent forgets the passphrases it has cached while the keys were made.
gpgconf --homedir "$g2" --kill gpg-agent
dec1 "$work/m1-own.asc" | put detect_user_id gpg1-own
dec1 "$work/m1-two.asc" | put detect_user_id gpg1-two-recipients
dec1 "$work/m2-stranger.asc" | put detect_user_id gpg1-unknown-key
dec2 "$work/m2-own.asc" | put detect_user_id gpg2-own
dec2 "$work/m2-two.asc" | put detect_user_id gpg2-two-recipients
dec2 "$work/m2-colon.asc" | put detect_user_id gpg2-unprotected-key
dec2 "$work/m1-stranger.asc" | put detect_user_id gpg2-unknown-key
printf 'not a message\n' >"$work/garbage"
dec1 "$work/garbage" | put detect_user_id gpg1-no-data
dec2 "$work/garbage" | put detect_user_id gpg2-no-data

# --- tags -------------------------------------------------------------------------------
printf '<Pellomar Plugin>\r\n' | put tag_escapes default-start-tag
printf '\r\n</Pellomar Plugin>' | put tag_escapes default-end-tag
printf '<Pellomar Plugin>\\r\\n' | put tag_escapes escaped-start-tag
printf 'a\\tb a\\xb C:\\TEMP\\new\ttab' | put tag_escapes mixed

# --- command lines ----------------------------------------------------------------------
templates=(
    '--homedir "%home%" --with-colon --list-public-keys'
    '--homedir "%home%" --with-colon --list-secret-keys'
    '--homedir "%home%" --import "%keyfile%"'
    '--homedir "%home%" --batch --yes --armor --comment "" --no-version --export "%userid%"'
    '--homedir "%home%" --batch --decrypt "%cipherfile%"'
    '--homedir "%home%" --batch --yes --armor --comment "" --no-version --recipient "%userid%" --output "%cipherfile%" --encrypt "%plainfile%"'
    '--homedir "%home%" --yes --passphrase-fd 0 --output "%plainfile%" --decrypt "%cipherfile%"'
    '--homedir "%home%" --batch --pinentry-mode cancel --decrypt "%cipherfile%"'
    '--homedir "%home%" --batch --yes --pinentry-mode loopback --passphrase-fd 0 --output "%plainfile%" --decrypt "%cipherfile%"'
)
names=(list-public list-secret import export detect encrypt decrypt detect-gpg21 decrypt-gpg21)
fill() { # template home tempdir: the line the engine runs
    local line="$1"
    line=${line//%cipherfile%/$3/pm3fk1a0d9m2q8x7c6v5b4n3z2l1}
    line=${line//%plainfile%/$3/pmq0w9e8r7t6y5u4i3o2p1a0s9d8}
    line=${line//%keyfile%/$3/pmz9x8c7v6b5n4m3l2k1j0h9g8f7}
    line=${line//%userid%/7A152CDE352034EB}
    line=${line//%home%/$2}
    printf '%s' "$line"
}
for i in "${!templates[@]}"; do
    t=${templates[$i]}
    n=${names[$i]}
    joined 'C:\Program Files\GNU\GnuPG\gpg.exe' "$t" | put build_command_line "windows-$n"
    joined /usr/bin/gpg "$t" | put build_command_line "posix-$n"
    printf '/usr/bin/gpg %s' "$(fill "$t" "/home/alice/.gnupg" /tmp)" |
        put split_command_line "posix-$n"
    printf '/usr/bin/gpg %s' "$(fill "$t" '/home/a b/my "keys"' '/tmp/a	dir')" |
        put split_command_line "quotes-$n"
    joined "$t" %home% 'C:\Documents and Settings\alice\Application Data\gnupg' |
        put replace_all "home-$n"
done
joined "${templates[5]}" %cipherfile% 'C:\TEMP\pm0123456789abcdefghijklmn' |
    put replace_all cipherfile
joined "${templates[5]}" %userid% '%home% inside a user id' | put replace_all userid-with-home
joined 'x%home%y' %home% 'a%home%b' | put replace_all replacement-holds-find
joined 'aaa' aa b | put replace_all overlapping

# --- texts the primitives walk and convert ---------------------------------------------
gpg2 "$g2" --with-colon --list-public-keys 2>&1 | textmode >"$work/listing"
joined "$(cat "$work/listing")" '\x3a' ':' | put replace_all listing-colons
joined "$(cat "$work/listing")" $'\r\n' | put split_at listing-lines
joined "$(head -n 2 "$work/listing" | tail -n 1)" ':' | put split_at record-fields
joined '7A152CDE352034EB, Test Key (work) <test@example.org>' ', ' | put split_at key-line
dec1 "$work/m1-own.asc" | put split_at gpg1-detect-output

mkdir -p "$corpus/append_text"
for f in "$corpus"/detect_user_id/* "$corpus"/detect_keys/gpg1-public "$corpus"/detect_keys/gpg2-secret; do
    cp "$f" "$corpus/append_text/$(basename "$(dirname "$f")")-$(basename "$f")"
done

gpg2 "$g2" --pinentry-mode loopback --passphrase 's3cret pass' --decrypt "$work/m2-own.asc" \
    2>/dev/null | put normalize_line_breaks decrypted-lf
gpg2 "$g2" --pinentry-mode loopback --passphrase 's3cret pass' --decrypt "$work/m2-own.asc" \
    2>/dev/null | textmode | put normalize_line_breaks decrypted-crlf
printf 'a\r\nb\rc\n\r\r\n\n' | put normalize_line_breaks mixed-breaks
textmode <"$work/m1-own.asc" | put normalize_line_breaks armored

# --- texts in the code pages of the language packs ---------------------------------------
utf8='Grüße aus Köln – Привет – こんにちは – 你好 – 안녕하세요 – שלום – Xin chào'
printf '%s' "$utf8" | put mixed_text utf-8
for cp in CP1252 CP1251 CP1250 CP1255 CP1258 CP932 CP936 CP949 CP950 KOI8-R; do
    { printf '%s' "$utf8" | iconv -f UTF-8 -t "$cp//TRANSLIT" 2>/dev/null || true; } |
        put mixed_text "$(echo "$cp" | tr 'A-Z' 'a-z')"
done
textmode <"$work/m1-own.asc" | put mixed_text armored
printf '' | put mixed_text empty
printf 'ab' | put mixed_text two-letters

# --- armor and packets of received texts -------------------------------------------------
# Messages to a key and to a passphrase, a signed and a stored text, key blocks
# public and secret, and the hostile texts of the receive tests; as armor for
# the armor reader, and their packets alone for the packet walk.
gpg1 "$g1" --yes --armor --passphrase 'sym pass' --output "$work/m1-sym.asc" --symmetric "$work/plain"
gpg2 "$g2" --yes --armor --pinentry-mode loopback --passphrase 'sym pass' \
    --output "$work/m2-sym.asc" --symmetric "$work/plain"
gpg1 "$g1" --yes --armor --output "$work/m1-stored.asc" --store "$work/plain"
gpg2 "$g2" --yes --armor --pinentry-mode loopback --passphrase '' --local-user colon@example.org \
    --output "$work/m2-signed.asc" --sign "$work/plain"
gpg2 "$g2" --armor --export-secret-keys --pinentry-mode loopback --passphrase '' \
    colon@example.org >"$work/k2-secret.asc"
gpg1 "$g1" --armor --export test@example.org >"$work/k1-public.asc"
for f in m1-own m2-own m2-two m1-sym m2-sym m1-stored m2-signed k2-secret k1-public; do
    textmode <"$work/$f.asc" | put armor "$f"
    sed -e '1,/^$/d' -e '/^=/,$d' "$work/$f.asc" | base64 -d | put packets "$f"
done
# Messages without modification detection and to a hidden recipient, and a
# planted version 3 key with the key id and name of the user's key.
for v in 1 2; do
    home=$([ $v = 1 ] && echo "$g1" || echo "$g2")
    gpg$v "$home" --yes --always-trust --armor --rfc2440 --recipient test@example.org \
        --output - --encrypt "$work/plain" 2>/dev/null >"$work/m$v-unprotected.asc"
done
gpg1 "$g1" --yes --always-trust --armor --throw-keyids --recipient test@example.org \
    --recipient colon@example.org --output - --encrypt "$work/plain" >"$work/m1-hidden.asc"
own=$(gpg1 "$g1" --with-colons --list-keys test@example.org | awk -F: '/^pub/ { print $5; exit }')
python3 "$root/tests/data/make_v3_key.py" "$own" 'Test Key (work) <test@example.org>' \
    >"$work/k-planted-v3.asc"
for f in m1-unprotected m2-unprotected m1-hidden k-planted-v3; do
    textmode <"$work/$f.asc" | put armor "$f"
    sed -e '1,/^$/d' -e '/^=/,$d' "$work/$f.asc" | base64 -d | put packets "$f"
done
{
    printf -- '-----BEGIN PGP SIGNATURE-----\n%.0s' 1 2 3
    cat "$work/m2-own.asc"
} | textmode | put armor headers-then-message
sed 's/PRIVATE KEY BLOCK/PUBLIC KEY BLOCK/' "$work/k2-secret.asc" | textmode |
    put armor k2-secret-relabelled
cat "$work/k1-public.asc" "$work/k2-secret.asc" | textmode | put armor k-public-then-secret
cat "$work/m2-own.asc" "$work/m1-own.asc" | textmode | put armor two-messages
for f in bomb-bzip2 bomb-zlib; do
    put armor "$f" <"$root/tests/data/$f.asc"
done

# Messages with 33 to 64 session keys for public keys, made by hand.
python3 "$root/fuzz/make_session_key_seeds.py" "$corpus"

echo "corpora made in $corpus:"
for d in "$corpus"/*/; do
    echo "  $(basename "$d"): $(find "$d" -type f | wc -l) files"
done
