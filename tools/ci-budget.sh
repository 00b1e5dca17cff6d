#!/usr/bin/env bash
# Times a CI run the way a small CI machine would see it: clones a commit
# (default HEAD) into a scratch folder and runs .ci/run there pinned to two
# cores, then prints wall and CPU time per stage (package installation, each
# configure, each build, each test run).
#   tools/ci-budget.sh [COMMIT] [--cores LIST]     (LIST default 0,1)
# Not part of CI. The scratch folder is kept under ${CI_BUDGET_DIR:-/tmp};
# its path is printed at the end.
set -euo pipefail
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=HEAD
cores=0,1
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    *) commit=$1; shift ;;
  esac
done
sha=$(git -C "$repo" rev-parse "$commit")
scratch=$(mktemp -d "${CI_BUDGET_DIR:-/tmp}/ci-budget.XXXXXX")
# Open to every user, as a clone is: tests that drop to a user of their own
# (thread limits) load the built libraries from it.
chmod 755 "$scratch"
git clone -q --no-hardlinks "$repo" "$scratch/src"
git -C "$scratch/src" checkout -q "$sha"

# Shims in front of PATH time every apt-get, cmake and ctest call of the run
# without changing the run itself; each call appends one line to the record.
shims=$scratch/shims
record=$scratch/stages.tsv
mkdir -p "$shims"
for tool in apt-get cmake ctest; do
  real=$(command -v "$tool")
  cat >"$shims/$tool" <<SHIM
#!/usr/bin/env bash
start=\$(date +%s.%N)
/usr/bin/time -o "$scratch/.time.\$\$" -f '%e\t%U\t%S' "$real" "\$@"
rc=\$?
printf '%s\t%s\t%s\t%s\n' "$tool" "\$(cat "$scratch/.time.\$\$" | tail -n 1)" "\$rc" "\$*" >>"$record"
rm -f "$scratch/.time.\$\$"
exit \$rc
SHIM
  chmod +x "$shims/$tool"
done

echo "ci-budget: $sha in $scratch/src on cores $cores" >&2
t0=$(date +%s)
set +e
( cd "$scratch/src" && PATH="$shims:$PATH" taskset -c "$cores" bash .ci/run ) >"$scratch/ci.log" 2>&1
rc=$?
set -e
t1=$(date +%s)

# One row per stage: apt-get calls are summed into "install"; a configure,
# build or test run is named by its build folder.
python3 - "$record" "$rc" "$((t1 - t0))" <<'PY'
import sys, re
path, rc, total = sys.argv[1], sys.argv[2], int(sys.argv[3])
rows, order = {}, []
def add(name, wall, user, sys_):
    if name not in rows:
        rows[name] = [0.0, 0.0, 0.0]
        order.append(name)
    r = rows[name]
    r[0] += wall; r[1] += user; r[2] += sys_
for line in open(path):
    parts = line.rstrip("\n").split("\t")
    if len(parts) < 6:
        continue
    tool, wall, user, sys_, code, args = parts[0], *map(float, parts[1:4]), parts[4], parts[5]
    if tool == "apt-get":
        name = "install"
    elif tool == "ctest":
        m = re.search(r"--test-dir\s+(\S+)", args)
        name = "test " + (m.group(1) if m else "?")
    elif "--build" in args:
        m = re.search(r"--build\s+(\S+)", args)
        name = "build " + (m.group(1) if m else "?")
    else:
        m = re.search(r"-B\s*(\S+)", args)
        if not m:
            continue
        name = "configure " + m.group(1)
    if code != "0":
        name += " (exit %s)" % code
    add(name, wall, user, sys_)
print("| stage | wall min | user CPU min | system CPU min |")
print("|---|---|---|---|")
tw = tu = ts = 0.0
for name in order:
    w, u, s = rows[name]
    tw += w; tu += u; ts += s
    print("| %s | %.1f | %.1f | %.1f |" % (name, w / 60, u / 60, s / 60))
print("| all stages | %.1f | %.1f | %.1f |" % (tw / 60, tu / 60, ts / 60))
print("| .ci/run (exit %s) | %.1f | | |" % (rc, total / 60))
PY
echo "ci-budget: log $scratch/ci.log" >&2
exit "$rc"
