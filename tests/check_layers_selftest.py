#!/usr/bin/env python3
"""The layer check catches what it is there for: upward includes by name
(quoted or in angle brackets, also through a search folder) and by "../",
files of a layer it does not know, and include loops; and it lets a
downward tree pass. On a tree of halves whose table names single folders
and files of a layer, it refuses every include beyond them, in each form,
and skips build trees."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")
TABLE = "@search inc\ninc\nlow\nmid low\ntop mid low inc\n. top mid low inc\n"
BASE = {
    "inc/api.h": "#pragma once\n",
    "low/a.h": "#pragma once\n#include <string>\n#include \"common/elsewhere.h\"\n",
    "mid/b.h": "#include \"low/a.h\"\n#include \"../low/a.h\"\n",
    "top/c.cc": "#include \"mid/b.h\"\n#include \"c.h\"\n",
    "top/c.h": "#include \"low/a.h\"\n#include <mid/b.h>\n#include<low/a.h>\n#include <api.h>\n",
    "main.cc": "#include \"top/c.h\"\n",
}
CASES = [
    ("downward tree", {}, 0, None),
    ("upward by name", {"low/d.cc": "#include \"mid/b.h\"\n"}, 1, "(low -> mid)"),
    ("upward in angle brackets", {"low/h.cc": "#include <mid/b.h>\n"}, 1, "(low -> mid)"),
    ("upward in angle brackets, no blank", {"mid/i.cc": "  #  include<top/c.h>\n"}, 1, "(mid -> top)"),
    ("upward through a search folder", {"low/k.cc": "#include <api.h>\n"}, 1, "(low -> inc)"),
    ("upward by ../", {"mid/e.cc": "#include \"../top/c.h\"\n"}, 1, "(mid -> top)"),
    ("up to the top", {"low/f.cc": "#include \"../main.cc\"\n"}, 1, "(low -> .)"),
    ("unknown layer", {"side/g.cc": "\n"}, 1, "layer 'side' is not in the table"),
    ("loop", {"low/x.h": "#include \"y.h\"\n", "low/y.h": "#include \"x.h\"\n"},
     1, "include loop: low/x.h -> low/y.h -> low/x.h"),
]

# The whole tree: a shared base, a library, a program that reaches the
# library through its public header only, and a stand-alone helper library
# that takes one header of the base.
HALVES_TABLE = """@search base/include lib lib/include prog helper/include
base
helper  base/include/base/hex.h
lib     base/include
prog    base/include lib/include
"""
HALVES = {
    "base/include/base/hex.h": "#pragma once\n",
    "base/include/base/log.h": "#pragma once\n",
    "base/src/log.cc": "#include \"base/log.h\"\n#include \"inner.h\"\n#include <string>\n",
    "base/src/inner.h": "#pragma once\n",
    "lib/include/api.h": "#pragma once\n",
    "lib/state/err.h": "#include \"base/log.h\"\n",
    "lib/exports/api.cc": "#include <api.h>\n#include \"state/err.h\"\n#include <base/hex.h>\n",
    "prog/services/call.h": "#pragma once\n",
    "prog/services/call.cc": "#include \"call.h\"\n#include \"api.h\"\n#include \"base/log.h\"\n",
    "helper/include/helper.h": "#pragma once\n",
    "helper/src/hex.cc": "#include \"helper.h\"\n#include \"base/hex.h\"\n",
    "build/CMakeCache.txt": "",
    "build/gen/glue.cc": "#include \"../../prog/services/call.h\"\n",
}
HALVES_CASES = [
    ("halves as they should be", {}, 0, None),
    ("base by ../ into the library",
     {"base/src/x.cc": "#include \"../../lib/state/err.h\"\n"}, 1, "(base -> lib)"),
    ("base by ../ into the program",
     {"base/src/x.cc": "#include \"../../prog/services/call.h\"\n"}, 1, "(base -> prog)"),
    ("base by ../ in angle brackets, through its own root",
     {"base/src/x.cc": "#include <../../lib/state/err.h>\n"}, 1, "(base -> lib)"),
    ("base by name through a root of the library",
     {"base/src/x.cc": "#include \"state/err.h\"\n"}, 1, "(base -> lib)"),
    ("base by a name from the top, in angle brackets",
     {"base/include/base/x.h": "#include <prog/services/call.h>\n"}, 1, "(base -> prog)"),
    ("base to the helper's public header",
     {"base/src/x.cc": "#include <helper.h>\n"}, 1, "(base -> helper)"),
    ("program into the library's inside by ../",
     {"prog/services/x.cc": "#include \"../../lib/state/err.h\"\n"}, 1, "(prog -> lib)"),
    ("program into the library's inside by name",
     {"prog/services/x.cc": "#include <state/err.h>\n"}, 1, "(prog -> lib)"),
    ("program into the library's inside from its public root",
     {"prog/services/x.cc": "#include <../exports/api.cc>\n"}, 1, "(prog -> lib)"),
    ("program by ../ out of every folder of the tree",
     {"prog/services/x.cc": "#include <../../../../lib/state/err.h>\n"},
     1, "(climbs out of every include folder of the tree)"),
    ("program into the base's private files",
     {"prog/services/x.cc": "#include \"../../base/src/inner.h\"\n"}, 1, "(prog -> base)"),
    ("program to the helper",
     {"prog/services/x.cc": "#include \"helper.h\"\n"}, 1, "(prog -> helper)"),
    ("library up into the program",
     {"lib/state/x.cc": "#include \"services/call.h\"\n"}, 1, "(lib -> prog)"),
    ("library to the helper by ../",
     {"lib/state/x.cc": "#include <../../helper/src/hex.cc>\n"}, 1, "(lib -> helper)"),
    ("helper to a base header it is not given",
     {"helper/src/x.cc": "#include \"../../base/include/base/log.h\"\n"}, 1, "(helper -> base)"),
    ("helper to a name that only begins like its one file",
     {"base/include/base/hex.h2": "\n", "helper/src/x.cc": "#include <base/hex.h2>\n"},
     1, "(helper -> base)"),
    ("helper into the library",
     {"helper/src/x.cc": "#include \"state/err.h\"\n"}, 1, "(helper -> lib)"),
]

failed = 0
for fixture, table_text, cases in [(BASE, TABLE, CASES), (HALVES, HALVES_TABLE, HALVES_CASES)]:
    for name, extra, want_rc, want_text in cases:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in {**fixture, **extra}.items():
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w") as f:
                    f.write(text)
            table = os.path.join(root, "layers.tsv")
            with open(table, "w") as f:
                f.write(table_text)
            run = subprocess.run([sys.executable, CHECK, root, table],
                                 capture_output=True, text=True)
            ok = run.returncode == want_rc and (want_text is None or want_text in run.stdout)
            if not ok:
                failed += 1
                print(f"FAIL {name}: rc {run.returncode}, output:\n{run.stdout}{run.stderr}")
sys.exit(1 if failed else 0)
