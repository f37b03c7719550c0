#!/usr/bin/env python3
"""Packs the release zip so that the same files give the same bytes.

    release_zip.py --epoch SECONDS --out ZIP NAME=PATH...

The files go into the zip under NAME, in the order given, followed by
SHA256SUMS (the SHA-256 of each, in the form `sha256sum -c` reads). Every
entry gets the time SECONDS (UTC, the commit's time; no earlier than 1980,
the first time a zip can hold), mode 0644 and the same compression, whatever
the files' own times, owners and modes on disk.
"""
import argparse
import hashlib
import os
import sys
import time
import zipfile

ZIP_EPOCH_MIN = 315532800  # 1980-01-01 00:00:00 UTC


def entry(name, epoch):
    stamp = time.gmtime(max(epoch, ZIP_EPOCH_MIN))[:6]
    info = zipfile.ZipInfo(name, date_time=stamp)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3  # Unix, so that the mode below is what is read
    info.external_attr = 0o100644 << 16
    return info


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("files", nargs="+", metavar="NAME=PATH")
    args = parser.parse_args()

    files = []
    for argument in args.files:
        name, sep, path = argument.partition("=")
        if not sep or not name or "/" in name or name == "SHA256SUMS":
            sys.exit(f"release_zip: bad file argument {argument!r}")
        if any(name == known for known, _ in files):
            sys.exit(f"release_zip: {name} given twice")
        with open(path, "rb") as f:
            files.append((name, f.read()))

    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in files)
    files.append(("SHA256SUMS", sums.encode("ascii")))

    partial = args.out + ".partial"
    try:
        with zipfile.ZipFile(partial, "w") as archive:
            for name, data in files:
                archive.writestr(entry(name, args.epoch), data, compresslevel=9)
        os.replace(partial, args.out)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


if __name__ == "__main__":
    main()
