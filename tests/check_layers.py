#!/usr/bin/env python3
"""Checks that the layers of one source tree point down.

    check_layers.py ROOT TABLE

ROOT is a folder whose first-level folders are layers (files directly in
ROOT belong to the layer "."). TABLE lists, one layer per line, the layers
it may include besides itself:

    # comment
    services
    app        services
    ui         app services
    .          ui app services
    @search    include      (also resolve includes relative to ROOT/include)

A name with a "/" in a line's reach is a folder or a file below ROOT: the
layer may include that and nothing else of the layer it lies in
("client  common/include sdk/include"). Folders of a build tree (those
holding CMakeCache.txt) are not walked.

Includes are resolved the way the compiler would find them: a quoted one
beside the including file first (with "../" normalised), then, like one in
angle brackets, relative to ROOT and to each @search folder. Includes that
resolve to nothing inside ROOT (the standard library, common/, generated
files) are not checked, except one that climbs with "../" and is found
nowhere: it can land only through a folder of the build tree, wherever that
lies. Prints every include that runs to a layer its table line does not
name, every such climbing include, every file of a layer the table does not
know, and every loop of files including each other; fails when there is
one."""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SOURCES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".inc")


def read_table(path):
    allowed, search = {}, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "@search":
                search.extend(words[1:])
            else:
                allowed[words[0]] = set(words[1:]) | {words[0]}
    return allowed, search


def reaches(allowed_here, root, target):
    rel = os.path.relpath(target, root)
    if layer_of(root, target) in allowed_here:
        return True
    return any("/" in entry and (rel == entry or rel.startswith(entry + "/"))
               for entry in allowed_here)


def layer_of(root, path):
    rel = os.path.relpath(path, root)
    parts = rel.split(os.sep)
    return "." if len(parts) == 1 else parts[0]


def resolve(root, search, folder, target):
    """folder is None for an include in angle brackets."""
    for base in ([folder] if folder else []) + [root] + [os.path.join(root, s) for s in search]:
        candidate = os.path.normpath(os.path.join(base, target))
        if os.path.isfile(candidate):
            return candidate
    return None


def main(root, table):
    root = os.path.abspath(root)
    allowed, search = read_table(table)
    problems, edges = [], {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and
                         not os.path.isfile(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(folder, name)
            layer = layer_of(root, path)
            rel = os.path.relpath(path, root)
            if layer not in allowed:
                problems.append(f"{rel}: layer '{layer}' is not in the table")
                continue
            edges[path] = []
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    quoted = m.group(1) is not None
                    text = m.group(1) if quoted else m.group(2)
                    target = resolve(root, search, folder if quoted else None, text)
                    if target is None:
                        if os.path.normpath(text).startswith(".."):
                            problems.append(f"{rel}:{number}: {line.strip()} "
                                            f"(climbs out of every include folder of the tree)")
                        continue
                    if os.path.relpath(target, root).startswith(".."):
                        continue
                    edges[path].append(target)
                    to = layer_of(root, target)
                    if not reaches(allowed[layer], root, target):
                        problems.append(f"{rel}:{number}: {line.strip()} "
                                        f"({layer} -> {to})")
    problems.extend(loops(root, edges))
    for p in problems:
        print(p)
    return 1 if problems else 0


def loops(root, edges):
    """Each loop of includes once, found by a depth-first walk."""
    found, state, stack = [], {}, []

    def walk(node):
        state[node] = 1
        stack.append(node)
        for nxt in edges.get(node, ()):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt]
                found.append("include loop: " + " -> ".join(
                    os.path.relpath(c, root) for c in cycle))
            elif nxt not in state:
                walk(nxt)
        stack.pop()
        state[node] = 2

    sys.setrecursionlimit(10000)
    for node in sorted(edges):
        if node not in state:
            walk(node)
    return found


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_layers.py ROOT TABLE")
    sys.exit(main(sys.argv[1], sys.argv[2]))
