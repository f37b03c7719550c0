# The ASCII armor of OpenPGP bytes, as the generators in this folder write it:
# base64 in lines of 64 characters, the CRC-24 checksum line, LF line ends.
import base64


def crc24(data):
    crc = 0xB704CE
    for b in data:
        crc ^= b << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def armor(data, label, headers=""):
    """label: "MESSAGE", "PUBLIC KEY BLOCK"; headers: armor header lines, each ending in LF."""
    b64 = base64.b64encode(data).decode()
    lines = [b64[i:i + 64] for i in range(0, len(b64), 64)]
    crc = base64.b64encode(crc24(data).to_bytes(3, 'big')).decode()
    return ('-----BEGIN PGP ' + label + '-----\n' + headers + '\n' + '\n'.join(lines) +
            '\n=' + crc + '\n-----END PGP ' + label + '-----\n')
