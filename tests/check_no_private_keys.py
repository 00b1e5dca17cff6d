#!/usr/bin/env python3
"""No private key is kept outside tests/: neither PEM private keys, nor
identity texts with a private key, nor PKCS#8 RSA keys as hex, nor key files
by name. Skips (77) outside a git checkout."""
import re
import subprocess
import sys

root = sys.argv[1]
try:
    files = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True, capture_output=True).stdout
except (OSError, subprocess.CalledProcessError):
    print("not a git checkout")
    sys.exit(77)

PATTERNS = [
    re.compile(rb"-----BEGIN [A-Z ]*PRIVATE KEY-----"),
    re.compile(rb"(^|\n)\s*PrivateKey\s*=\s*[0-9A-Fa-f]{64}"),
    # PKCS#8 version and RSA algorithm identifier, as hex.
    re.compile(rb"020100300D06092A864886F70D0101010500", re.IGNORECASE),
]
NAMES = re.compile(r"\.(key|pair|pem|zif)$")

found = []
for name in files.decode("utf-8", "surrogateescape").split("\0"):
    if not name or name.startswith("tests/"):
        continue
    if NAMES.search(name):
        found.append(f"{name}: key file")
        continue
    try:
        with open(f"{root}/{name}", "rb") as f:
            data = f.read()
    except OSError:
        continue
    for p in PATTERNS:
        if p.search(data):
            found.append(f"{name}: matches {p.pattern[:40]!r}")
            break
if found:
    print("private key material outside tests/:", *found, sep="\n  ")
    sys.exit(1)
print("no private key outside tests/")
