#!/usr/bin/env bash
# Makes the key pairs of the tests, once, into tests/data/keys/: one armored
# file per key pair (its public key block, then its secret key block), the
# message that the key of "Signer" signed and encrypted to "Test Key (work)",
# and keys/README.md, the table of them all. The tests never run this: each
# test home imports the files it wrote, which are kept in the repository.
# Run it by hand (bash tests/data/make_test_keys.sh) only to make new keys;
# every key id changes then.
#
# gpg 2.2 makes the keys of the gpg tests in throwaway homes, as the tests
# made them before: RSA 1024 for the plugin's own tests, RSA 2048 with SHA-256
# self-signatures for the keys that OpenPGP.js and sq must accept too. The
# peers' own keys are made by the peers themselves: OpenPGP.js (installed by
# scripts/setup.sh into build/cache/peers) and sq. No key expires. Every key
# and signature is dated 2024-01-01, so that a machine whose clock is behind
# this one's still takes them (gpg refuses a key made "in the future").
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/tests/data/keys"
modules="$root/build/cache/peers"
made=20240101T000000
export LC_ALL=C.UTF-8

command -v gpg1 >/dev/null && command -v gpg >/dev/null && command -v sq >/dev/null &&
    command -v node >/dev/null && [ -d "$modules/node_modules/openpgp" ] ||
    { echo "make_test_keys: needs gpg1, gpg, sq, node and OpenPGP.js (scripts/setup.sh)" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
    local h
    for h in "$work"/*/; do
        [ ! -f "$h/gpg-agent.conf" ] || gpgconf --homedir "$h" --kill all >/dev/null 2>&1 || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

gpg2() { command gpg --homedir "$1" --batch --faked-system-time "$made" "${@:2}"; }
# A throwaway gpg 2.2 home: a small S2K count keeps the protection of the
# exported secret keys quick to unlock (the tests unlock them many times).
new_home() {
    mkdir -m 700 "$work/$1"
    printf 's2k-count 65536\nallow-loopback-pinentry\n' >"$work/$1/gpg-agent.conf"
}
# What each file says before its armor.
header() { # WHAT PASSPHRASE
    printf '# A key of the tests of Pellomar, for nothing else: %s.\n' "$1"
    if [ -n "$2" ]; then
        printf '# Passphrase: "%s".\n' "$2"
    else
        printf '# No passphrase.\n'
    fi
    printf '# Made by tests/data/make_test_keys.sh; see README.md beside this file.\n'
}

rows=()
# The long key id of the one key of a file.
key_id() {
    command gpg --homedir "$work/list" --batch --with-colons --import-options show-only \
        --import "$1" 2>/dev/null | awk -F: '$1 == "pub" { print $5; exit }'
}
row() { # FILE FORM PASSPHRASE USERID
    local passphrase=none
    [ -z "$3" ] || passphrase="\"$3\""
    rows+=("| \`$1\` | $4 | $2 | $passphrase | $(key_id "$out/$1") |")
}

# key FILE BITS PASSPHRASE REALNAME COMMENT EMAIL
key() {
    local file=$1 bits=$2 passphrase=$3 real=$4 comment=$5 email=$6
    local name=${file%.asc} form="RSA $2" digest=()
    local h="$work/$name"
    new_home "$name"
    if [ "$bits" != 1024 ]; then
        digest=(--cert-digest-algo SHA256)
        form="RSA $bits, SHA-256 self-signatures"
    fi
    {
        printf 'Key-Type: RSA\nKey-Length: %s\nSubkey-Type: RSA\nSubkey-Length: %s\n' "$bits" "$bits"
        printf 'Name-Real: %s\n' "$real"
        [ -z "$comment" ] || printf 'Name-Comment: %s\n' "$comment"
        printf 'Name-Email: %s\nExpire-Date: 0\n' "$email"
        if [ -n "$passphrase" ]; then
            printf 'Passphrase: %s\n' "$passphrase"
        else
            printf '%%no-protection\n'
        fi
        printf '%%commit\n'
    } >"$h/parameters"
    gpg2 "$h" "${digest[@]}" --gen-key "$h/parameters" 2>"$h/log" || { cat "$h/log" >&2; exit 1; }
    local userid="$real${comment:+ ($comment)} <$email>"
    {
        header "$userid, $form" "$passphrase"
        gpg2 "$h" --armor --export "$email"
        gpg2 "$h" --pinentry-mode loopback --passphrase "$passphrase" --armor \
            --export-secret-keys "$email"
    } >"$out/$file" 2>>"$h/log"
    gpgconf --homedir "$h" --kill all >/dev/null 2>&1 || true
    row "$file" "$form" "$passphrase" "$userid"
}

rm -rf "$out"
mkdir -p "$out" "$work/list"
chmod 700 "$work/list"

# The fixture homes of the gpg tests (keyHomes).
key test-key-work.asc 1024 "s3cret pass" "Test Key" work test@example.org
key colon-tester.asc 1024 "colon pass 2" "Colon: Tester" "" colon@example.org
key signer.asc 1024 "" Signer "" signer@example.org
# One person each (makeKeyPairHome): the conversations and the demo, the
# contact of the receiving tests, the key that the hostile tests plant (the
# user's own user id but for the comment, a key of its own), the names of
# the encoding tests.
key alice.asc 1024 "alice's secret" "Alice Example" "" alice@example.org
key bob.asc 1024 "bob's secret" "Bob Example" "" bob@example.org
key carol.asc 1024 "" "Carol Contact" "" carol@example.org
key test-key-planted.asc 1024 "" "Test Key" "" test@example.org
key juergen.asc 1024 "name test" "Jürgen Müller" "" juergen@example.org
key dmitri.asc 1024 "name test" "Дмитрий Иванов" "" dmitri@example.org
key jd.asc 1024 "name test" "Jürgen Дмитрий" "" jd@example.org
# What the other OpenPGP programs accept: Alice of the peers' tests, and the
# benchmark's key.
key alice-rsa2048.asc 2048 "alice's secret" "Alice Example" "" alice@example.org
key bench-rsa2048.asc 2048 "bench pass phrase" "Bench Key" "" bench@example.org
# The longest passphrases the passphrase dialog takes: 254 and 255 characters.
long_passphrase() { # LENGTH
    local alphabet=abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ i out=
    for ((i = 0; i < $1; i++)); do out+=${alphabet:$(((i * 7 + $1) % 62)):1}; done
    printf '%s' "$out"
}
key long-254.asc 1024 "$(long_passphrase 254)" "Long Words" "" long254@example.org
key long-255.asc 1024 "$(long_passphrase 255)" "Long Words" "" long255@example.org

# The message to "Test Key (work)" that "Signer" signed, whose signer the
# fixture's own home does not know.
signed="$work/signed"
new_home signed
gpg2 "$signed" --import "$out/signer.asc" "$out/test-key-work.asc" 2>/dev/null
printf 'signed plain text' >"$work/plain.txt"
{
    printf '# A message of the tests of Pellomar: "signed plain text", signed by\n'
    printf '# signer.asc and encrypted to test-key-work.asc.\n'
    printf '# Made by tests/data/make_test_keys.sh; see README.md beside this file.\n'
    gpg2 "$signed" --always-trust --armor --recipient test@example.org \
        --local-user signer@example.org --output - --sign --encrypt "$work/plain.txt"
} >"$out/signed-message.asc" 2>>"$work/signed.log"
gpgconf --homedir "$signed" --kill all >/dev/null 2>&1 || true

# The peers' keys, made by OpenPGP.js and by sq, without passphrase.
peer() { # FILE WHAT USERID SECRET PUBLIC
    {
        header "$2, $3" ""
        cat "$5" "$4"
    } >"$out/$1"
    row "$1" "$2" "" "$3"
}
mkdir "$work/olga"
node --input-type=module - "$modules" "$work/olga" <<'EOF'
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
const [modules, home] = process.argv.slice(2);
const openpgp = createRequire(join(modules, 'peer.cjs'))('openpgp');
const { privateKey, publicKey } = await openpgp.generateKey({
    type: 'rsa',
    rsaBits: 2048,
    userIDs: [{ name: 'Olga Peer', email: 'olga@example.org' }],
    date: new Date('2024-01-01T00:00:00Z'),
    format: 'armored',
});
writeFileSync(join(home, 'secret.asc'), privateKey);
writeFileSync(join(home, 'public.asc'), publicKey);
EOF
peer olga-openpgpjs.asc "RSA 2048, made by OpenPGP.js $(node -p "require('$modules/node_modules/openpgp/package.json').version")" \
    "Olga Peer <olga@example.org>" "$work/olga/secret.asc" "$work/olga/public.asc"
mkdir "$work/sam"
# RSA 3072, the smallest RSA key sq makes.
sq key generate --cipher-suite rsa3k --userid "Sam Peer <sam@example.org>" --expires never \
    --creation-time 20240101 --export "$work/sam/secret.asc"
sq key extract-cert --output "$work/sam/public.asc" "$work/sam/secret.asc"
peer sam-sq.asc "RSA 3072, made by $(sq --version | head -n 1)" "Sam Peer <sam@example.org>" \
    "$work/sam/secret.asc" "$work/sam/public.asc"

# Every file imports into a fresh home of gpg 1.4 and of gpg 2.2.
for g in gpg1 gpg; do
    h="$work/check-$g"
    new_home "check-$g"
    for f in "$out"/*.asc; do
        [ "$(basename "$f")" = signed-message.asc ] && continue
        command "$g" --homedir "$h" --batch --import "$f" 2>>"$h/log" ||
            { cat "$h/log" >&2; echo "make_test_keys: $g does not import $f" >&2; exit 1; }
    done
done

{
    cat <<'EOF'
# The keys of the tests

Made once by `tests/data/make_test_keys.sh` (run by hand; the tests never run
it) and kept here, so that no test waits for gpg to make keys, nor fails when
gpg cannot make one under load. Each fresh test home imports the file of the
key pair it needs (`tests/gpg/gpg_setup.cpp`; the peers' keys
`tests/peers/peer_setup.cpp`). Test keys, with their passphrases written
down: for nothing but these tests.

Each file holds a key pair as gpg exports it: the armored public key block,
then the armored secret key block, after a few lines that say what it is.
gpg 1.4 imports the secret key into its secret keyring; gpg 2.1 and later,
importing with `--batch`, hand it to gpg-agent with its protection as it is
(the agent asks for the passphrase at its first use). They are version 4
RSA keys that do not expire, dated 2024-01-01, with an RSA subkey that
encrypts; gpg 1.4, 2.2 and 2.4 use them alike.

- RSA 1024: made by gpg 2.2 with its defaults, for the plugin's own tests
  (`KeyForm::quick`).
- RSA 2048 with SHA-256 self-signatures (`--cert-digest-algo SHA256`): what
  OpenPGP.js and sq accept too (`KeyForm::interoperable`).
- The peers' own keys, made by the peers themselves: OpenPGP.js
  (`generateKey`, RSA 2048) and sq (`sq key generate --cipher-suite rsa3k`).

The secret keys of gpg 2.2 were exported with an S2K count of 65536, so that
unlocking them is quick. `signed-message.asc` is "signed plain text", signed
by `signer.asc` and encrypted to `test-key-work.asc`.

| file | user id | form | passphrase | key id |
| --- | --- | --- | --- | --- |
EOF
    printf '%s\n' "${rows[@]}"
} >"$out/README.md"
echo "make_test_keys: $(ls "$out" | wc -l) files in $out"
