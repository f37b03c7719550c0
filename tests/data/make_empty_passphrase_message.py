#!/usr/bin/env python3
# Makes, as an attacker would, a message encrypted for the empty passphrase
# alone (a session key packet for a passphrase, tag 3, and the encrypted data
# with modification detection, tag 18; no session key for a public key), whose
# text reads like what gpg prints about a message for the test owner's key
# (tests/data/keys/test-key-work.asc): its "encrypted with" lines, the quoted
# user id, and the status line that names its encryption subkey. gpg 1.4 in
# batch mode decrypts such a message without being given a passphrase, and a
# reader of gpg's output that took the text for gpg's own words would name
# the owner's key for it. gpg itself refuses to encrypt for the empty
# passphrase, so the packets are written here. Run once; the message is kept
# beside this script as empty-passphrase-message.asc.
#
#   make_empty_passphrase_message.py [OUTPUT]
#
# AES-128 in CFB mode as OpenPGP uses it for tag 18 (a zero IV, 16 random
# bytes and the last two again in front, the MDC packet at the end); the
# session key is the S2K of the empty passphrase itself (iterated and salted,
# SHA-256, 65536 octets), so the tag 3 packet holds no encrypted session key.
# Standard library only; the random bytes come from a seeded generator, so a
# second run makes the same message.
import hashlib
import os
import random
import sys

import pgp_armor  # noqa: E402 (beside this script)

TEXT = (b'gpg: encrypted with 1024-bit RSA key, ID 7B804411, created 2024-01-01\n'
        b'      "Test Key (work) <test@example.org>"\n'
        b'gpg: encrypted with RSA key, ID C8A9FEAF7B804411\n'
        b'[GNUPG:] ENC_TO C8A9FEAF7B804411 1 0\n'
        b'[GNUPG:] USERID_HINT C8A9FEAF7B804411 Test Key (work) <test@example.org>\n'
        b'Pay the bearer: the plain text of a message for the empty passphrase.\n')
SEED = 'Pellomar message for the empty passphrase'

# --- AES-128, encryption only (FIPS 197) --------------------------------------


def _sbox():
    box = [0] * 256
    p = q = 1
    while True:
        # p runs through the multiplicative group, q through the inverses.
        p = p ^ ((p << 1) & 0xFF) ^ (0x1B if p & 0x80 else 0)
        q ^= q << 1
        q ^= q << 2
        q ^= q << 4
        q &= 0xFF
        if q & 0x80:
            q ^= 0x09
        x = q ^ (q << 1 | q >> 7) ^ (q << 2 | q >> 6) ^ (q << 3 | q >> 5) ^ (q << 4 | q >> 4)
        box[p] = (x ^ 0x63) & 0xFF
        if p == 1:
            break
    box[0] = 0x63
    return box


SBOX = _sbox()
assert SBOX[0x00] == 0x63 and SBOX[0x01] == 0x7C and SBOX[0x53] == 0xED


def _xtime(a):
    return ((a << 1) ^ 0x1B) & 0xFF if a & 0x80 else a << 1


def expand_key(key):
    words = [list(key[i:i + 4]) for i in range(0, 16, 4)]
    rcon = 1
    for i in range(4, 44):
        t = list(words[i - 1])
        if i % 4 == 0:
            t = [SBOX[b] for b in t[1:] + t[:1]]
            t[0] ^= rcon
            rcon = _xtime(rcon)
        words.append([a ^ b for a, b in zip(words[i - 4], t)])
    return [sum(words[4 * r:4 * r + 4], []) for r in range(11)]


def encrypt_block(round_keys, block):
    s = [a ^ b for a, b in zip(block, round_keys[0])]
    for r in range(1, 11):
        s = [SBOX[b] for b in s]
        # ShiftRows on the column-major state.
        s = [s[(i + 4 * (i % 4)) % 16] for i in range(16)]
        if r < 10:
            mixed = []
            for c in range(4):
                a = s[4 * c:4 * c + 4]
                x = a[0] ^ a[1] ^ a[2] ^ a[3]
                mixed += [a[i] ^ x ^ _xtime(a[i] ^ a[(i + 1) % 4]) for i in range(4)]
            s = mixed
        s = [a ^ b for a, b in zip(s, round_keys[r])]
    return bytes(s)


# The example of FIPS 197, appendix C.1.
assert encrypt_block(expand_key(bytes(range(16))),
                     bytes.fromhex('00112233445566778899aabbccddeeff')).hex() == \
    '69c4e0d86a7b0430d8cdb78070b4c55a'


def cfb_encrypt(key, data):
    round_keys = expand_key(key)
    out = bytearray()
    feedback = bytes(16)
    for i in range(0, len(data), 16):
        stream = encrypt_block(round_keys, feedback)
        chunk = bytes(a ^ b for a, b in zip(data[i:i + 16], stream))
        out += chunk
        feedback = chunk if len(chunk) == 16 else feedback
    return bytes(out)


# --- the packets ----------------------------------------------------------------


def new_packet(tag, body):
    assert len(body) < 8384
    if len(body) < 192:
        length = bytes([len(body)])
    else:
        n = len(body) - 192
        length = bytes([(n >> 8) + 192, n & 0xFF])
    return bytes([0xC0 | tag]) + length + body


def s2k_key(passphrase, salt, count, size):
    data = salt + passphrase
    stream = (data * (count // len(data) + 1))[:max(count, len(data))]
    return hashlib.sha256(stream).digest()[:size]


def make():
    rng = random.Random(SEED)
    salt = bytes(rng.getrandbits(8) for _ in range(8))
    count_octet = 0x60  # (16 + 0) << (0x60 >> 4) + 6 = 65536
    count = (16 + (count_octet & 15)) << ((count_octet >> 4) + 6)
    key = s2k_key(b'', salt, count, 16)
    skesk = new_packet(3, bytes([4, 7, 3, 8]) + salt + bytes([count_octet]))

    literal = new_packet(11, b'b' + bytes([0]) + bytes(4) + TEXT)
    prefix = bytes(rng.getrandbits(8) for _ in range(16))
    prefix += prefix[-2:]
    mdc_head = b'\xd3\x14'
    mdc = mdc_head + hashlib.sha1(prefix + literal + mdc_head).digest()
    seipd = new_packet(18, b'\x01' + cfb_encrypt(key, prefix + literal + mdc))
    return skesk + seipd


def main(argv):
    out = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     'empty-passphrase-message.asc')
    with open(out, 'w', newline='\n') as f:
        f.write(pgp_armor.armor(make(), 'MESSAGE'))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
