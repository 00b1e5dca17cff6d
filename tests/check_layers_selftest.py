#!/usr/bin/env python3
"""The layer check catches what it is there for: upward includes by name
(quoted or in angle brackets, also through a search folder) and by "../",
files of a layer it does not know, and include loops; and it lets a
downward tree pass."""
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

failed = 0
for name, extra, want_rc, want_text in CASES:
    with tempfile.TemporaryDirectory() as root:
        for rel, text in {**BASE, **extra}.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        table = os.path.join(root, "layers.tsv")
        with open(table, "w") as f:
            f.write(TABLE)
        run = subprocess.run([sys.executable, CHECK, root, table],
                             capture_output=True, text=True)
        ok = run.returncode == want_rc and (want_text is None or want_text in run.stdout)
        if not ok:
            failed += 1
            print(f"FAIL {name}: rc {run.returncode}, output:\n{run.stdout}{run.stderr}")
sys.exit(1 if failed else 0)
