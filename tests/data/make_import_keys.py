#!/usr/bin/env python3
# Makes the hundred public keys that the tests of imports beside messages
# receive one after the other: each its own RSA 1024 key, self-signed on
# "Import Key NNN <importNNN@example.org>", each in an armored block of its
# own, so that every import brings a key the keyring lacks and gpg writes
# the keyring each time. Public only. Run once; kept in
# keys/import-keys.asc. Standard library only (a few seconds); the primes
# come from a seeded generator, so a second run makes the same keys.
#
#   make_import_keys.py [OUTPUT]
import os
import random
import sys

import pgp_armor  # noqa: E402 (beside this script)
import pgp_rsa  # noqa: E402

COUNT = 100
CREATED = 1704067200  # 2024-01-01, as the other keys of the tests
E = 65537
SEED = 'Pellomar keys to import'


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    out = argv[1] if len(argv) > 1 else os.path.join(here, 'keys', 'import-keys.asc')
    rng = random.Random(SEED)
    blocks = []
    for i in range(1, COUNT + 1):
        while True:
            p, q, lam = pgp_rsa.rsa_primes(1024, rng)
            if lam % E:
                break
        n = p * q
        body = pgp_rsa.key_body(CREATED, n, E)
        user_id = 'Import Key %03d <import%03d@example.org>' % (i, i)
        # Certify and sign.
        packets = pgp_rsa.self_signed_key(body, user_id, CREATED, n, E, pow(E, -1, lam), 0x03)
        blocks.append(pgp_armor.armor(packets, 'PUBLIC KEY BLOCK'))
    with open(out, 'w', newline='\n') as f:
        f.write('# Keys of the tests of Pellomar, for nothing else: %d public keys, RSA 1024,\n'
                '# "Import Key 001 <import001@example.org>" to "Import Key %03d", one block each.\n'
                '# Made by tests/data/make_import_keys.py; see README.md beside this file.\n' %
                (COUNT, COUNT))
        f.write(''.join(blocks))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
