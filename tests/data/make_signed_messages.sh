#!/usr/bin/env bash
# Makes the signed messages of the tests of received signatures, once, into
# tests/data/signatures/: each one encrypted to "Test Key (work)"
# (test-key-work.asc) and signed as its name says, with the public keys that
# the receiving keyring holds for some of them, and README.md, the table of
# them all. The tests never run this: they read the files kept in the
# repository. Run it by hand (bash tests/data/make_signed_messages.sh) only
# to make them anew; it needs gpg (2.2), script (util-linux), node and
# OpenPGP.js (scripts/setup.sh). The keys are those of tests/data/keys.
#
# Every signature is dated 2024-01-01 or 2024-01-02 (gpg's faked system
# time), so that a machine whose clock is behind this one's still takes them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
keys="$root/tests/data/keys"
out="$root/tests/data/signatures"
modules="$root/build/cache/peers"
export LC_ALL=C.UTF-8

command -v gpg >/dev/null && command -v script >/dev/null && command -v node >/dev/null &&
    [ -d "$modules/node_modules/openpgp" ] ||
    { echo "make_signed_messages: needs gpg, script, node and OpenPGP.js (scripts/setup.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'gpgconf --homedir "$work/home" --kill all >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
home="$work/home"
mkdir -m 700 "$home"
printf 'allow-loopback-pinentry\n' >"$home/gpg-agent.conf"
g() { # TIME ARGS...: gpg 2.2 in the maker's home at a faked time
    local time=$1
    shift
    command gpg --homedir "$home" --batch --yes --faked-system-time "$time" --trust-model always \
        --pinentry-mode loopback "$@" 2>>"$work/log"
}
for f in test-key-work alice alice-rsa2048 bob carol signer; do
    g 20240101T000100 --import "$keys/$f.asc"
done
fingerprint() { # EMAIL: the first primary key's fingerprint
    command gpg --homedir "$home" --batch --with-colons --fingerprint "$1" 2>/dev/null |
        awk -F: '$1 == "fpr" { print $10; exit }'
}
alice=$(fingerprint alice@example.org)
bob=$(fingerprint bob@example.org)
carol=$(fingerprint carol@example.org)
alice2048=$(command gpg --homedir "$home" --batch --with-colons --list-keys alice@example.org |
    awk -F: '$1 == "pub" && $3 == 2048 { getline; print $10; exit }')

plain="$work/plain.txt"
header() { # WHAT
    printf '# A message of the tests of Pellomar, for nothing else: "signed plain text",\n'
    printf '# encrypted to test-key-work.asc, %s.\n' "$1"
    printf '# Made by tests/data/make_signed_messages.sh; see README.md beside this file.\n'
}
rows=()
# message FILE TIME WHAT SIGNERS [OPTION...]: signed by the keys of the
# blank-separated fingerprints SIGNERS, with the passphrase in the file
# "passphrase" (gpg tries one passphrase for every key it signs with)
message() {
    local file=$1 time=$2 what=$3 fingerprint
    local signers=()
    for fingerprint in $4; do
        signers+=(--local-user "$fingerprint")
    done
    shift 4
    printf 'signed plain text' >"$plain"
    {
        header "$what"
        g "$time" --armor --recipient test@example.org "${signers[@]}" "$@" --passphrase-fd 3 \
            --output - --sign --encrypt "$plain" 3<"$work/passphrase"
    } >"$out/$file"
    rows+=("| \`$file\` | $what |")
}

rm -rf "$out"
mkdir -p "$out"
printf "alice's secret\n" >"$work/passphrase"
message by-alice.asc 20240101T010000 "signed by alice.asc" "$alice"
message by-alice-2048.asc 20240101T010000 \
    "signed by alice-rsa2048.asc: the same user id as alice.asc, another key" "$alice2048"
message expired-signature.asc 20240102T000000 \
    "signed by alice.asc with a signature that expired on 2024-01-03" "$alice" --default-sig-expire 1d
message alice-and-signer.asc 20240101T010000 \
    "signed by alice.asc and by signer.asc, whose key the receiving keyring lacks" \
    "$alice $(fingerprint signer@example.org)"
printf "bob's secret\n" >"$work/passphrase"
message by-bob.asc 20240101T010000 "signed by bob.asc, whose key later expired (bob-expired.pub)" "$bob"
printf '\n' >"$work/passphrase"
message by-carol.asc 20240101T010000 "signed by carol.asc, whose key was later revoked (carol-revoked.pub)" "$carol"

# Bob's public key, expiring on 2024-01-02: a signature made before is one
# by an expired key now.
printf "bob's secret\n" >"$work/passphrase"
g 20240101T020000 --passphrase-fd 3 --quick-set-expire "$bob" 1d 3<"$work/passphrase"
{
    printf '# The public key of bob.asc, made to expire on 2024-01-02, for the tests of Pellomar.\n'
    command gpg --homedir "$home" --batch --armor --export "$bob"
} >"$out/bob-expired.pub"
# Carol's public key, revoked on 2024-01-01 at noon: gpg asks its questions
# of a terminal, which script gives it.
script -q -c "printf 'y\n0\n\ny\n' | gpg --homedir '$home' --faked-system-time 20240101T120000 \
    --command-fd 0 --pinentry-mode loopback --passphrase '' --yes --output '$work/carol.rev' \
    --gen-revoke $carol" /dev/null >/dev/null 2>&1
g 20240101T120000 --import "$work/carol.rev"
{
    printf '# The public key of carol.asc, revoked on 2024-01-01, for the tests of Pellomar.\n'
    command gpg --homedir "$home" --batch --armor --export "$carol"
} >"$out/carol-revoked.pub"
command gpg --homedir "$home" --batch --list-keys "$carol" | grep -q revoked ||
    { echo "make_signed_messages: Carol's key is not revoked" >&2; exit 1; }
command gpg --homedir "$home" --batch --list-keys "$bob" | grep -q expired ||
    { echo "make_signed_messages: Bob's key did not expire" >&2; exit 1; }

# A signature that no longer matches its text: OpenPGP.js signs the literal
# data, one byte of it is changed, and the signed packets are encrypted as
# they are (gpg would wrap them in a literal packet of its own).
command gpg --homedir "$home" --batch --armor --export test@example.org >"$work/recipient.asc"
awk '/BEGIN PGP PRIVATE KEY BLOCK/,/END PGP PRIVATE KEY BLOCK/' "$keys/alice.asc" >"$work/alice.asc"
{
    header "signed by alice.asc, and then one letter of the signed text changed"
    node --input-type=module - "$modules" "$work/alice.asc" "$work/recipient.asc" <<'JS'
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
const [modules, secretFile, recipientFile] = process.argv.slice(2);
const openpgp = createRequire(join(modules, 'peer.cjs'))('openpgp');
// The tests' keys are RSA 1024, which OpenPGP.js takes only when told to.
const config = { minRSABits: 1024 };
const date = new Date('2024-01-01T01:00:00Z');
const secret = await openpgp.decryptKey({
    privateKey: await openpgp.readPrivateKey({ armoredKey: readFileSync(secretFile, 'utf8') }),
    passphrase: "alice's secret", config });
const recipient = await openpgp.readKey({ armoredKey: readFileSync(recipientFile, 'utf8') });
const signed = await openpgp.sign({
    message: await openpgp.createMessage({ text: 'signed plain text', date }),
    signingKeys: secret, date, format: 'object', config });
signed.packets.findPacket(openpgp.enums.packet.literalData).setText('signed plain test');
process.stdout.write(await openpgp.encrypt({
    message: signed, encryptionKeys: recipient, date, format: 'armored', config }));
JS
} >"$out/bad-signature.asc"
rows+=("| \`bad-signature.asc\` | signed by alice.asc, then the text changed to \"signed plain test\" (OpenPGP.js) |")

{
    cat <<'MD'
# The signed messages of the tests

Made once by `tests/data/make_signed_messages.sh` (run by hand; the tests
never run it) from the keys of `tests/data/keys`, and kept here. Each message
is "signed plain text" encrypted to `test-key-work.asc`; the receiving
keyring of the tests holds the public keys of `alice.asc` and
`alice-rsa2048.asc` (the same user id, two keys), `bob-expired.pub` and
`carol-revoked.pub`, and not the key of `signer.asc`. Every signature is dated
2024.

| file | what |
| --- | --- |
MD
    printf '%s\n' "${rows[@]}"
    printf '| `bob-expired.pub` | the public key of bob.asc, expired on 2024-01-02 |\n'
    printf '| `carol-revoked.pub` | the public key of carol.asc, revoked on 2024-01-01 |\n'
} >"$out/README.md"
echo "make_signed_messages: $(ls "$out" | wc -l) files in $out"
