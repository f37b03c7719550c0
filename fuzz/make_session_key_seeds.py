#!/usr/bin/env python3
"""Seeds of messages with many session keys for a public key (tag 1), from 33
to 64 of them in front of the data: more than any record of a fixed size
holds, so that the fuzzing of the session keys' reader starts past 32.

    make_session_key_seeds.py [CORPUS]

Writes their packets to CORPUS/packets/session-keys-* and their armor (by
tests/data/pgp_armor.py) to CORPUS/armor/session-keys-*; CORPUS is
fuzz/corpus by default. fuzz/make_corpus.sh runs it after its own seeds.
"""
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "data"))
from pgp_armor import armor  # noqa: E402


def packet(tag, body):
    """A packet with a new-format header of a definite length."""
    n = len(body)
    if n < 192:
        length = bytes([n])
    elif n < 8384:
        length = bytes([((n - 192) >> 8) + 192, (n - 192) & 0xFF])
    else:
        length = b"\xff" + n.to_bytes(4, "big")
    return bytes([0xC0 | tag]) + length + body


def old_packet(tag, body):
    """The same with an old-format header of one length octet."""
    return bytes([0x80 | tag << 2, len(body)]) + body


def session_key(key_id, version=3):
    """Version 3 names the key id; RSA, an MPI of 8 bits."""
    return packet(1, bytes([version]) + key_id + b"\x01\x00\x08\x9c")


def made_up(i):
    return b"MADEUP" + i.to_bytes(2, "big")


PROTECTED = packet(18, b"\x01" + bytes(range(40)))
AEAD = packet(20, b"\x01\x09\x02\x10" + bytes(range(40)))
OWN = bytes.fromhex("8899AABBCCDDEEFF")


def seeds():
    yield "33", b"".join(session_key(made_up(i)) for i in range(33)) + PROTECTED
    # 40 made up in front of the user's key id.
    yield "40-then-own", (b"".join(session_key(made_up(i)) for i in range(40)) +
                          session_key(OWN) + PROTECTED)
    # A passphrase's session key and a marker first, then 46 for public keys:
    # the user's three times, one with an old header, one of version 6.
    mixed = [session_key(made_up(i)) for i in range(42)]
    mixed[5] = mixed[20] = mixed[41] = session_key(OWN)
    mixed[30] = old_packet(1, session_key(made_up(30))[2:])
    mixed.append(session_key(made_up(42), version=6))
    mixed += [session_key(made_up(i)) for i in range(43, 46)]
    yield "48-mixed", (packet(3, b"\x04\x09\x03\x08" + b"s" * 8 + b"\x60") + packet(10, b"PGP") +
                       b"".join(mixed) + PROTECTED)
    yield "64-aead", b"".join(session_key(made_up(i)) for i in range(64)) + AEAD


def main():
    corpus = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "fuzz" / "corpus"
    for name, data in seeds():
        for target, content in (("packets", data),
                                ("armor", armor(data, "MESSAGE").encode())):
            folder = corpus / target
            folder.mkdir(parents=True, exist_ok=True)
            (folder / f"session-keys-{name}").write_bytes(content)


if __name__ == "__main__":
    main()
