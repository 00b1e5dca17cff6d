#!/usr/bin/env python3
"""The library's dynamic symbol table defines only names of the export list."""
import subprocess
import sys

lib, gen = sys.argv[1], sys.argv[2]
allowed = set(subprocess.run([sys.executable, gen, "--names"], check=True,
                             capture_output=True, text=True).stdout.split())
out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                     capture_output=True, text=True).stdout
defined = set()
for line in out.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[1] in "TtWwDdBbRrVvi":
        defined.add(parts[2].split("@")[0])
extra = sorted(defined - allowed)
if extra:
    print("symbols outside the export list:", *extra)
    sys.exit(1)
print(f"{len(defined)} exported symbols, all on the list of {len(allowed)}")
