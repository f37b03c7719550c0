#!/usr/bin/env python3
# The sources the pictures in docs/ are made from, as one digest: the dialog
# resources and the entries of the German translation (its comment lines,
# which name source files, do not change a picture).
#   scripts/screenshots_sources.py          prints the digest
#   scripts/screenshots_sources.py --check  fails when docs/screenshots.sha256
#                                           holds another one
import hashlib
import os
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
RECORD = "docs/screenshots.sha256"


def digest():
    h = hashlib.sha256()
    h.update(open(os.path.join(root, "src/ui/pellomar.rc"), "rb").read())
    for line in open(os.path.join(root, "lang/pellomar-german.txt"), "rb"):
        if not line.startswith(b";"):
            h.update(line)
    return h.hexdigest()


if sys.argv[1:] == ["--check"]:
    recorded = open(os.path.join(root, RECORD)).read().split()
    if recorded[:1] != [digest()]:
        print(f"screenshots: the dialog resources or the German translation changed since the "
              f"pictures in docs/ were made; run scripts/screenshots.sh")
        sys.exit(1)
    print("screenshots: the pictures were made from the sources as they stand")
elif sys.argv[1:] == []:
    print(digest())
else:
    print("usage: scripts/screenshots_sources.py [--check]", file=sys.stderr)
    sys.exit(2)
