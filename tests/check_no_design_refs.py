#!/usr/bin/env python3
"""The code speaks for itself: no source, test, script, comment or read-me
refers to the design documents (their numbered sections, their file names,
or a section named with a capital letter in prose). Prints each hit; fails
when there is one."""
import os
import re
import sys

root = sys.argv[1]
PATTERN = re.compile(
    r"\bParts?\s+\d+\.\d+"
    r"|\b(?:its|the|this|a|each|every|that|which|one)\s+Parts?\b"
    r"|piece-0\d"
    r"|\bspecificati[o]ns?\b"
)
SUFFIXES = (".c", ".cc", ".h", ".py", ".md", ".txt", ".cmake", ".sh", ".json", ".tsv", ".map", ".in", ".ui",
            ".xml", ".qrc", ".html", ".css")

found = []
for folder, dirs, files in os.walk(root):
    dirs[:] = [d for d in dirs if not d.startswith(("build", ".")) and d != "__pycache__"]
    for name in files:
        if not name.endswith(SUFFIXES) and name != "CMakeLists.txt":
            continue
        path = os.path.join(folder, name)
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if PATTERN.search(line):
                        found.append(f"{os.path.relpath(path, root)}:{number}: {line.strip()}")
        except OSError:
            continue
for hit in found:
    print(hit)
sys.exit(1 if found else 0)
