#!/usr/bin/env python3
# Makes, as an attacker would, a version 3 (PGP 2) RSA public key whose key id
# is a key id of the caller's choice, self-signed on a user id of the caller's
# choice, and prints it as an armored public key block.
#
#   make_v3_key.py [--hash md5|sha1|sha256] KEYID USERID
#
# KEYID is 16 hexadecimal digits. A version 3 key's id is the low 64 bits of
# its modulus, so a modulus with those low bits, whose factors are known, is
# all it takes: p is a random prime, q a prime in the residue class that makes
# p * q end in the chosen bits. An even id needs an even modulus: the modulus
# is then 2^s * p * q, whose signature still verifies for an odd message
# representative (the signature time is stepped until the hash is odd).
# The self-signature is of the kind PGP 2 makes: version 3, class 0x10,
# PKCS #1 v1.5. PGP 2 hashed with MD5 (--hash md5), which gpg 1.4.23 rejects
# ("signatures using the MD5 algorithm are rejected"): the default is SHA-256,
# which a version 3 signature may carry as well and gpg 1.4 accepts.
# Standard library only; it runs in a fraction of a second.
import hashlib
import math
import secrets
import sys
import time
import pgp_armor  # noqa: E402 (beside this script)

E = 65537
SMALL_PRIMES = [p for p in range(3, 2000) if all(p % d for d in range(2, int(p**0.5) + 1))]


def probably_prime(n):
    if n < 2:
        return False
    for p in SMALL_PRIMES:
        if n % p == 0:
            return n == p
    d, r = n - 1, 0
    while d % 2 == 0:
        d //= 2
        r += 1
    for _ in range(32):
        a = secrets.randbelow(n - 3) + 2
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


def usable(p):
    return probably_prime(p) and (p - 1) % E != 0


def random_prime(bits):
    while True:
        p = secrets.randbits(bits) | (3 << (bits - 2)) | 1
        if usable(p):
            return p


def prime_in_class(residue, modulus, bits):
    # A prime q of about that many bits with q = residue (mod modulus).
    high = max(bits - modulus.bit_length() + 1, 8)
    while True:
        q = residue + modulus * (secrets.randbits(high) | (1 << (high - 1)))
        if usable(q):
            return q


def mpi(n):
    return n.bit_length().to_bytes(2, 'big') + n.to_bytes((n.bit_length() + 7) // 8, 'big')


def old_packet(tag, body, octets):
    # Old-format headers, as PGP 2 wrote them: keys and signatures with two
    # length octets, user ids with one.
    return bytes([0x80 | tag << 2 | (octets - 1)]) + len(body).to_bytes(octets, 'big') + body


def armor(data):
    return pgp_armor.armor(data, 'PUBLIC KEY BLOCK', 'Version: 2.6.3i\n')


def lcm(a, b):
    return a // math.gcd(a, b) * b


# Each hash: its algorithm number and its PKCS #1 DigestInfo prefix.
HASHES = {
    'md5': (1, bytes.fromhex('3020300c06082a864886f70d020505000410')),
    'sha1': (2, bytes.fromhex('3021300906052b0e03021a05000414')),
    'sha256': (8, bytes.fromhex('3031300d060960864801650304020105000420')),
}


def make(key_id, user_id, created, hash_name):
    hash_algo, digest_info = HASHES[hash_name]
    # The power of two in the id; the odd rest must come from p * q.
    shift = (key_id & -key_id).bit_length() - 1 if key_id else 64
    modulus = 1 << (64 - shift)
    target = key_id >> shift
    p = random_prime(512)
    if modulus > 1:
        q = prime_in_class(target * pow(p, -1, modulus) % modulus, modulus, 512)
    else:
        q = random_prime(512)
    n = (1 << shift) * p * q
    assert n % (1 << 64) == key_id
    two = 1 if shift < 2 else 2 if shift == 2 else 1 << (shift - 2)
    d = pow(E, -1, lcm(lcm(two, p - 1), q - 1))

    key_body = (bytes([3]) + created.to_bytes(4, 'big') + b'\x00\x00' + bytes([1]) + mpi(n) +
                mpi(E))
    uid = user_id.encode('utf-8')
    k = (n.bit_length() + 7) // 8
    signed = created
    while True:
        trailer = bytes([0x10]) + signed.to_bytes(4, 'big')
        digest = hashlib.new(hash_name, b'\x99' + len(key_body).to_bytes(2, 'big') + key_body + uid +
                             trailer).digest()
        frame = digest_info + digest
        message = int.from_bytes(b'\x00\x01' + b'\xff' * (k - 3 - len(frame)) + b'\x00' + frame,
                                 'big')
        if shift == 0 or message & 1:
            break
        signed += 1  # an even representative has no inverse modulo 2^s
    signature = pow(message, d, n)
    assert pow(signature, E, n) == message
    sig_body = (bytes([3, 5]) + trailer + key_id.to_bytes(8, 'big') + bytes([1, hash_algo]) + digest[:2] +
                mpi(signature))
    return old_packet(6, key_body, 2) + old_packet(13, uid, 1) + old_packet(2, sig_body, 2)


def main(argv):
    args = argv[1:]
    hash_name = 'sha256'
    if len(args) == 4 and args[0] == '--hash' and args[1] in HASHES:
        hash_name = args[1]
        args = args[2:]
    if len(args) != 2 or len(args[0]) != 16:
        sys.stderr.write('usage: make_v3_key.py [--hash md5|sha1|sha256] KEYID USERID '
                         '(KEYID: 16 hex digits)\n')
        return 2
    try:
        key_id = int(args[0], 16)
    except ValueError:
        sys.stderr.write('make_v3_key.py: the key id is not hexadecimal\n')
        return 2
    sys.stdout.write(armor(make(key_id, args[1], int(time.time()) - 60, hash_name)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
