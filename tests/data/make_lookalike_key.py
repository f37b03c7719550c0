#!/usr/bin/env python3
# Makes, as an attacker would, a version 4 RSA public key that looks like the
# test owner's: the same user id, "Test Key (work) <test@example.org>", and a
# fingerprint whose last 8 hex digits are those of the owner's key
# (A45DAC9360B532D4, tests/data/keys/test-key-work.asc): its short key id,
# 60B532D4, is the owner's. Self-signed, so that gpg 1.4, 2.2 and 2.4 import
# it as any other key. Run once; the key is kept in keys/lookalike-test-key.asc
# (public only: the secret half is thrown away).
#
#   make_lookalike_key.py [OUTPUT]     (default: keys/lookalike-test-key.asc)
#
# A short key id is 32 bits of SHA-1: about 2^32 tries find a match. The
# fingerprint hashes the key packet, which ends in the MPI of the public
# exponent e, so only e changes between tries: a fresh 1024-bit RSA modulus,
# and an odd e of 64 bits searched until SHA-1(0x99 || length || packet)
# ends in the target. The search is the C program lookalike_search.c beside
# this script, compiled here with cc and run on every core: the fixed part of
# the packet is hashed once, each try costs one SHA-1 compression (about a
# minute on 15 cores). The self-signature is RSA PKCS #1 v1.5 over SHA-256 with
# d = e^-1 mod lcm(p - 1, q - 1).
#
# The primes come from a seeded generator and the search takes the smallest
# e, so a second run makes the same key.
import math
import os
import random
import subprocess
import sys
import tempfile
import time

import pgp_armor  # noqa: E402 (beside this script)
import pgp_rsa  # noqa: E402

USER_ID = 'Test Key (work) <test@example.org>'
TARGET = 0x60B532D4  # the last 32 bits of A45DAC9360B532D4
CREATED = 1717200000  # 2024-06-01, months after the owner's key
SEED = 'Pellomar look-alike of A45DAC9360B532D4'
E_BYTES = 8
HERE = os.path.dirname(os.path.abspath(__file__))


def search(prefix, first_e):
    """The smallest odd e >= first_e of E_BYTES bytes whose packet hashes to the target."""
    with tempfile.TemporaryDirectory() as folder:
        program = os.path.join(folder, 'lookalike_search')
        subprocess.run(['cc', '-O3', '-pthread', '-o', program,
                        os.path.join(HERE, 'lookalike_search.c')], check=True)
        found = subprocess.run([program, prefix.hex(), str(E_BYTES), '%x' % first_e,
                                '%08x' % TARGET, str(os.cpu_count() or 1)],
                               stdout=subprocess.PIPE, text=True)
    if found.returncode != 0:
        sys.exit('make_lookalike_key.py: no exponent found')
    return int(found.stdout, 16)


def make():
    rng = random.Random(SEED)
    p, q, lam = pgp_rsa.rsa_primes(1024, rng)
    n = p * q

    head = bytes([4]) + CREATED.to_bytes(4, 'big') + bytes([1]) + pgp_rsa.mpi(n)
    body_length = len(head) + 2 + E_BYTES
    prefix = b'\x99' + body_length.to_bytes(2, 'big') + head + (8 * E_BYTES).to_bytes(2, 'big')
    e = (1 << (8 * E_BYTES - 1)) | 1
    started = time.monotonic()
    while True:
        e = search(prefix, e)
        if math.gcd(e, lam) == 1:
            break
        e += 2  # no d for this one: search on
    seconds = time.monotonic() - started

    body = pgp_rsa.key_body(CREATED, n, e)
    assert len(body) == body_length
    fingerprint = pgp_rsa.fingerprint(body)
    assert int.from_bytes(fingerprint[-4:], 'big') == TARGET
    # Certify, sign and encrypt, as the owner's key may.
    packets = pgp_rsa.self_signed_key(body, USER_ID, CREATED, n, e, pow(e, -1, lam), 0x0F)
    return packets, fingerprint.hex().upper(), e, seconds


def main(argv):
    out = argv[1] if len(argv) > 1 else os.path.join(HERE, 'keys', 'lookalike-test-key.asc')
    packets, fingerprint, e, seconds = make()
    text = ('# A key of the tests of Pellomar, for nothing else: a look-alike of ' + USER_ID +
            ',\n# RSA 1024, public only: the same user id and the same short key id ' +
            '(%08X) as test-key-work.asc.\n' % TARGET +
            '# Fingerprint %s, public exponent 0x%x.\n' % (fingerprint, e) +
            '# Made by tests/data/make_lookalike_key.py; see README.md beside this file.\n' +
            pgp_armor.armor(packets, 'PUBLIC KEY BLOCK'))
    with open(out, 'w', newline='\n') as f:
        f.write(text)
    sys.stderr.write('%s: fingerprint %s, e = 0x%x, searched in %.1f s\n' %
                     (out, fingerprint, e, seconds))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
