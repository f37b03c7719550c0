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
import hashlib
import math
import os
import random
import subprocess
import sys
import tempfile
import time

import pgp_armor  # noqa: E402 (beside this script)

USER_ID = 'Test Key (work) <test@example.org>'
TARGET = 0x60B532D4  # the last 32 bits of A45DAC9360B532D4
CREATED = 1717200000  # 2024-06-01, months after the owner's key
SEED = 'Pellomar look-alike of A45DAC9360B532D4'
E_BYTES = 8
SMALL_PRIMES = [p for p in range(3, 2000) if all(p % d for d in range(2, int(p**0.5) + 1))]

HERE = os.path.dirname(os.path.abspath(__file__))


def probably_prime(n, rng):
    for p in SMALL_PRIMES:
        if n % p == 0:
            return n == p
    d, r = n - 1, 0
    while d % 2 == 0:
        d //= 2
        r += 1
    for _ in range(40):
        a = rng.randrange(2, n - 1)
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def random_prime(bits, rng):
    while True:
        p = rng.getrandbits(bits) | (3 << (bits - 2)) | 1
        if probably_prime(p, rng):
            return p


def mpi(n):
    return n.bit_length().to_bytes(2, 'big') + n.to_bytes((n.bit_length() + 7) // 8, 'big')


def old_packet(tag, body):
    # Old-format headers, as gpg exports keys: two length octets, a user id one.
    octets = 1 if len(body) < 256 else 2
    return bytes([0x80 | tag << 2 | (octets - 1)]) + len(body).to_bytes(octets, 'big') + body


def subpacket(kind, data):
    return bytes([len(data) + 1, kind]) + data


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
    while True:
        p, q = random_prime(512, rng), random_prime(512, rng)
        n = p * q
        if p != q and n.bit_length() == 1024:
            break
    lam = (p - 1) // math.gcd(p - 1, q - 1) * (q - 1)

    head = bytes([4]) + CREATED.to_bytes(4, 'big') + bytes([1]) + mpi(n)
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
    d = pow(e, -1, lam)

    key_body = head + mpi(e)
    assert len(key_body) == body_length
    fingerprint = hashlib.sha1(b'\x99' + len(key_body).to_bytes(2, 'big') + key_body).digest()
    assert int.from_bytes(fingerprint[-4:], 'big') == TARGET

    # The positive self-signature on the user id, as gpg makes one: its time,
    # the issuer's fingerprint, what the key may do, the preferences.
    uid = USER_ID.encode('utf-8')
    hashed = (subpacket(33, b'\x04' + fingerprint) + subpacket(2, CREATED.to_bytes(4, 'big')) +
              subpacket(27, b'\x0f') + subpacket(11, bytes([9, 8, 7, 2])) +
              subpacket(21, bytes([8, 9, 10, 11, 2])) + subpacket(22, bytes([2, 3, 1])) +
              subpacket(30, b'\x01'))
    signed = bytes([4, 0x13, 1, 8]) + len(hashed).to_bytes(2, 'big') + hashed
    digest = hashlib.sha256(b'\x99' + len(key_body).to_bytes(2, 'big') + key_body + b'\xb4' +
                            len(uid).to_bytes(4, 'big') + uid + signed + b'\x04\xff' +
                            len(signed).to_bytes(4, 'big')).digest()
    frame = bytes.fromhex('3031300d060960864801650304020105000420') + digest
    k = (n.bit_length() + 7) // 8
    message = int.from_bytes(b'\x00\x01' + b'\xff' * (k - 3 - len(frame)) + b'\x00' + frame, 'big')
    signature = pow(message, d, n)
    assert pow(signature, e, n) == message
    unhashed = subpacket(16, fingerprint[-8:])
    sig_body = signed + len(unhashed).to_bytes(2, 'big') + unhashed + digest[:2] + mpi(signature)

    packets = old_packet(6, key_body) + old_packet(13, uid) + old_packet(2, sig_body)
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
