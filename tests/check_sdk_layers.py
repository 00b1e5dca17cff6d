#!/usr/bin/env python3
"""The SDK's layers point down. Only sdk/exports/ includes the export
headers; sdk/state/, the ground floor, includes nothing of the SDK but
itself (common/ and the standard library are below it). Prints each wrong
include; fails when there is one."""
import os
import re
import sys

root = os.path.join(sys.argv[1], "sdk")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

found = []
for folder, dirs, files in os.walk(root):
    layer = os.path.relpath(folder, root).split(os.sep)[0]
    if layer == "include":
        continue
    for name in files:
        if not name.endswith((".h", ".cc")):
            continue
        path = os.path.join(folder, name)
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                # A bare name is a file beside the includer.
                if "/" not in target and os.path.exists(os.path.join(folder, target)):
                    target = os.path.relpath(os.path.join(folder, target), root)
                top = target.split("/")[0]
                if layer == "exports":
                    continue
                if top == "exports" or target == "zovafy2.h" and layer == "state":
                    found.append((path, number, line.strip()))
                elif layer == "state" and top not in ("state", "common"):
                    found.append((path, number, line.strip()))
for path, number, line in found:
    print(f"{os.path.relpath(path, sys.argv[1])}:{number}: {line}")
sys.exit(1 if found else 0)
