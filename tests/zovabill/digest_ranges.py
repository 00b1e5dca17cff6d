#!/usr/bin/env python3
"""Prints the document digest of an e-invoice PDF as upper-case hex: SHA-256
of the file up to and including the "(" that opens the /Contents string of
the object named by the trailer's /ZovaBill, and from the ")" that closes it
to the end. The object is found through qpdf, not through the SDK's reader.

usage: digest_ranges.py FILE.pdf
"""
import hashlib
import re
import subprocess
import sys


def qpdf(*args):
    done = subprocess.run(["qpdf", *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if done.returncode not in (0, 3):
        sys.exit("qpdf failed: %s" % " ".join(args))
    return done.stdout.decode("latin-1")


def main():
    path = sys.argv[1]
    trailer = qpdf("--show-object=trailer", path)
    num, gen = re.search(r"/ZovaBill (\d+) (\d+) R", trailer).groups()
    xref = qpdf("--show-xref", path)
    offset = int(re.search(r"^%s/%s: uncompressed; offset = (\d+)$" % (num, gen), xref, re.M).group(1))
    with open(path, "rb") as f:
        data = f.read()
    start = data.index(b"/Contents", offset)
    opening = data.index(b"(", start)
    closing = data.index(b")", opening)
    digest = hashlib.sha256(data[:opening + 1] + data[closing:]).hexdigest().upper()
    print(digest)


if __name__ == "__main__":
    main()
