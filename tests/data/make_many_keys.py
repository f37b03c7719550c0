#!/usr/bin/env python3
"""Writes an armored block of many public keys, for the tests of a keyring
that holds many of them (the start-up lists them all):

    make_many_keys.py COUNT OUTPUT

An OUTPUT whose name ends in ".gpg" gets the keys as a keyring file instead,
the packets one after the other as gpg keeps them in pubring.gpg (gpg 1.4's
keyring, which gpg 2 reads too where a home has no pubring.kbx): a home holds
them without an import, which takes the Windows gpg 1.4 minutes under wine
for a thousand keys.

Each key is an RSA key of its own fingerprint and key id with a user id and a
valid self-signature, made without gpg and in a second: the keys share one
RSA modulus (made here once, from a fixed seed) and differ in their creation
time, which the fingerprint covers. Test data, for nothing else.
"""
import hashlib
import math
import random
import struct
import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from pgp_armor import armor  # noqa: E402
from pgp_rsa import mpi, rsa_primes  # noqa: E402


def packet(tag, body):
    # New-format header, one- or two-octet length.
    if len(body) < 192:
        length = bytes([len(body)])
    else:
        v = len(body) - 192
        length = bytes([(v >> 8) + 192, v & 0xFF])
    return bytes([0xC0 | tag]) + length + body


def main():
    count, output = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(20240101)
    e = 65537
    while True:
        p, q, lam = rsa_primes(1024, rng)
        if math.gcd(e, lam) == 1:
            break
    n = p * q
    d = pow(e, -1, lam)
    k = (n.bit_length() + 7) // 8
    # PKCS#1 v1.5 DigestInfo prefix of SHA-256.
    prefix = bytes.fromhex("3031300d060960864801650304020105000420")
    blocks = b""
    base = 1704067200  # 2024-01-01
    for i in range(count):
        created = base + i
        key = bytes([4]) + struct.pack(">I", created) + bytes([1]) + mpi(n) + mpi(e)
        uid = ("Many Keys %04d <many%04d@example.org>" % (i, i)).encode()
        fingerprint = hashlib.sha1(b"\x99" + struct.pack(">H", len(key)) + key).digest()
        hashed = (bytes([5, 2]) + struct.pack(">I", created)     # creation time
                  + bytes([2, 27, 0x03])                         # key flags: certify, sign
                  + bytes([22, 33, 4]) + fingerprint)            # issuer fingerprint
        head = bytes([4, 0x13, 1, 8]) + struct.pack(">H", len(hashed)) + hashed
        h = hashlib.sha256()
        h.update(b"\x99" + struct.pack(">H", len(key)) + key)
        h.update(b"\xb4" + struct.pack(">I", len(uid)) + uid)
        h.update(head)
        h.update(b"\x04\xff" + struct.pack(">I", len(head)))
        digest = h.digest()
        t = prefix + digest
        encoded = b"\x00\x01" + b"\xff" * (k - len(t) - 3) + b"\x00" + t
        signature = pow(int.from_bytes(encoded, "big"), d, n)
        unhashed = bytes([9, 16]) + fingerprint[-8:]          # issuer key id
        sig = head + struct.pack(">H", len(unhashed)) + unhashed + digest[:2] + mpi(signature)
        blocks += packet(6, key) + packet(13, uid) + packet(2, sig)
    if output.endswith(".gpg"):
        with open(output, "wb") as f:
            f.write(blocks)
        return
    with open(output, "w", newline="\n") as f:
        f.write(armor(blocks, "PUBLIC KEY BLOCK"))


if __name__ == "__main__":
    main()
