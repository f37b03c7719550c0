#!/usr/bin/env python3
# Makes the hostile messages the receive tests deliver, byte for byte as an
# attacker would send them. Run once; the results are kept beside this script.
#   bomb-bzip2.asc  a compressed literal data packet (no encryption, no key
#                   needed): bzip2 of 1.2 GB of one byte, about 4.5 KB armored
#   bomb-zlib.asc   the same with ZLIB inside ZLIB (the Windows gpg builds
#                   have no bzip2): 1.2 GB in two levels of compression
import bz2, zlib, sys
import pgp_armor  # noqa: E402 (beside this script)

SIZE = 1_200_000_000
CHUNK = 1 << 24

def armor(data):
    return pgp_armor.armor(data, 'MESSAGE')

def literal_header(length):
    body = 6 + length  # format 'b', an empty name, a zero date
    return bytes([0xCB, 0xFF]) + body.to_bytes(4, 'big') + b'b\x00\x00\x00\x00\x00'

def compressed(algo, compressor, feed):
    out = [bytes([0xA3, algo])]  # old format, tag 8, length to the end
    for piece in feed():
        out.append(compressor.compress(piece))
    out.append(compressor.flush())
    return b''.join(out)

def zeros():
    yield literal_header(SIZE)
    left = SIZE
    block = b'A' * CHUNK
    while left > 0:
        n = min(left, CHUNK)
        yield block[:n]
        left -= n

bzip = compressed(3, bz2.BZ2Compressor(9), zeros)
open('bomb-bzip2.asc', 'w', newline='\n').write(armor(bzip))
inner = compressed(2, zlib.compressobj(9), zeros)
outer = compressed(2, zlib.compressobj(9), lambda: iter([inner]))
open('bomb-zlib.asc', 'w', newline='\n').write(armor(outer))
print(len(armor(bzip)), len(armor(outer)))
