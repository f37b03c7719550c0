# Version 4 RSA public keys with a valid self-signature, as the generators in
# this folder write them: the primes from the caller's random generator (a
# seeded one makes the same key again), old-format packet headers as gpg
# exports keys, a positive self-signature (RSA PKCS #1 v1.5 over SHA-256).
import hashlib
import math

SMALL_PRIMES = [p for p in range(3, 2000) if all(p % d for d in range(2, int(p**0.5) + 1))]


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


def rsa_primes(bits, rng):
    """Two primes whose product has exactly that many bits, and lcm(p - 1, q - 1)."""
    while True:
        p, q = random_prime(bits // 2, rng), random_prime(bits // 2, rng)
        if p != q and (p * q).bit_length() == bits:
            return p, q, (p - 1) // math.gcd(p - 1, q - 1) * (q - 1)


def mpi(n):
    return n.bit_length().to_bytes(2, 'big') + n.to_bytes((n.bit_length() + 7) // 8, 'big')


def old_packet(tag, body):
    # Old-format headers, as gpg exports keys: one length octet where it
    # fits (a user id), else two.
    octets = 1 if len(body) < 256 else 2
    return bytes([0x80 | tag << 2 | (octets - 1)]) + len(body).to_bytes(octets, 'big') + body


def subpacket(kind, data):
    return bytes([len(data) + 1, kind]) + data


def key_body(created, n, e):
    return bytes([4]) + created.to_bytes(4, 'big') + bytes([1]) + mpi(n) + mpi(e)


def fingerprint(body):
    return hashlib.sha1(b'\x99' + len(body).to_bytes(2, 'big') + body).digest()


def self_signed_key(body, user_id, created, n, e, d, flags):
    """The key, its user id and the positive self-signature on it, as gpg makes one: its
    time, the issuer's fingerprint, what the key may do (flags), the preferences."""
    fpr = fingerprint(body)
    uid = user_id.encode('utf-8')
    hashed = (subpacket(33, b'\x04' + fpr) + subpacket(2, created.to_bytes(4, 'big')) +
              subpacket(27, bytes([flags])) + subpacket(11, bytes([9, 8, 7, 2])) +
              subpacket(21, bytes([8, 9, 10, 11, 2])) + subpacket(22, bytes([2, 3, 1])) +
              subpacket(30, b'\x01'))
    signed = bytes([4, 0x13, 1, 8]) + len(hashed).to_bytes(2, 'big') + hashed
    digest = hashlib.sha256(b'\x99' + len(body).to_bytes(2, 'big') + body + b'\xb4' +
                            len(uid).to_bytes(4, 'big') + uid + signed + b'\x04\xff' +
                            len(signed).to_bytes(4, 'big')).digest()
    frame = bytes.fromhex('3031300d060960864801650304020105000420') + digest
    k = (n.bit_length() + 7) // 8
    message = int.from_bytes(b'\x00\x01' + b'\xff' * (k - 3 - len(frame)) + b'\x00' + frame, 'big')
    signature = pow(message, d, n)
    assert pow(signature, e, n) == message
    unhashed = subpacket(16, fpr[-8:])
    sig_body = signed + len(unhashed).to_bytes(2, 'big') + unhashed + digest[:2] + mpi(signature)
    return old_packet(6, body) + old_packet(13, uid) + old_packet(2, sig_body)
