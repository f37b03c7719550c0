#!/bin/sh
# The other side of a conversation, as a Sequoia user would be: the same
# commands as openpgpjs_peer.mjs, run with sq. One RSA key of its own
# (without a passphrase) in a home directory, armored in HOME/secret.asc and
# HOME/public.asc; files in, files out; nothing goes over the network.
#
#   sq_peer.sh encrypt HOME RECIPIENT.asc TEXT OUT [TEXT OUT ...]
#   sq_peer.sh sign-encrypt HOME RECIPIENT.asc TEXT OUT [TEXT OUT ...]
#   sq_peer.sh decrypt HOME IN OUT [IN OUT ...]  the exact plain bytes into OUT
#   sq_peer.sh decrypt-verify HOME SIGNER.asc IN OUT [IN OUT ...]
#       the same, and only when a signature of the certificate SIGNER.asc
#       verifies the data (sq's own threshold of one good signature)
set -eu

usage() {
    echo "usage: sq_peer.sh encrypt|sign-encrypt|decrypt|decrypt-verify HOME ..." >&2
    exit 1
}

# Pairs of files follow: at least one, and no file without its partner.
pairs() {
    [ $# -ge 2 ] && [ $(($# % 2)) -eq 0 ] || usage
}

[ $# -ge 2 ] || usage
command=$1
home=$2
shift 2
secret="$home/secret.asc"

case "$command" in
encrypt | sign-encrypt)
    [ $# -ge 1 ] || usage
    recipient=$1
    shift
    pairs "$@"
    while [ $# -gt 0 ]; do
        if [ "$command" = sign-encrypt ]; then
            sq --force encrypt --recipient-cert "$recipient" --signer-key "$secret" --output "$2" "$1"
        else
            sq --force encrypt --recipient-cert "$recipient" --output "$2" "$1"
        fi
        shift 2
    done
    ;;
decrypt)
    pairs "$@"
    while [ $# -gt 0 ]; do
        sq --force decrypt --recipient-key "$secret" --output "$2" "$1"
        shift 2
    done
    ;;
decrypt-verify)
    [ $# -ge 1 ] || usage
    signer=$1
    shift
    pairs "$@"
    while [ $# -gt 0 ]; do
        sq --force decrypt --recipient-key "$secret" --signer-cert "$signer" --output "$2" "$1"
        shift 2
    done
    ;;
*)
    usage
    ;;
esac
