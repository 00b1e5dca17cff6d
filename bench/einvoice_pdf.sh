#!/usr/bin/env bash
# Making an e-invoice PDF and computing its document digest, against the
# plain tools doing the same amount of work, in one run (hyperfine). Run by
# hand:
#   bench/einvoice_pdf.sh BUILD_DIR [WORK_DIR]
# BUILD_DIR is a configured build tree; the script builds bench/zovabill_einvoice
# and lib/libsealkit.so. The files (a 1 GB PDF and the
# 30 MB PDF of 100,000 pages) are made in WORK_DIR once and reused; the run
# needs about 5 GB there.
# Goals, on each file: the digest within 1.3x of openssl dgst -sha256;
# making the e-invoice within 1.5x of cp + openssl dgst, and faster than
# mutool's incremental save; peak memory on the 1 GB file under 64 MB.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
work=${2:-${TMPDIR:-/tmp}/zovabill-bench}
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" --target zovabill_einvoice sealkit >/dev/null
tool="$build/bench/zovabill_einvoice"
[ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
mkdir -p "$work"
big="$work/big.pdf"
classic="$work/classic.pdf"
[ -f "$big" ] || /usr/bin/python3 "$here/make_big_pdf.py" "$big" 1 --stream-mb 1024
[ -f "$classic" ] || /usr/bin/python3 "$here/make_big_pdf.py" "$classic" 100000
cat > "$work/inc.js" <<'EOF'
var doc = new PDFDocument(scriptArgs[0]);
doc.getTrailer().Root.PageMode = doc.newName("UseNone");
doc.save(scriptArgs[1], "incremental");
EOF
ls -l "$big" "$classic"

results=()
for f in "$big" "$classic"; do
  name=$(basename "$f" .pdf)
  made="$work/$name.einvoice.pdf"
  # Each side must do its work before it is timed.
  "$tool" create "$f" "$made" >/dev/null
  "$tool" digest "$made"
  openssl dgst -sha256 "$made"
  hyperfine -N --warmup 1 --runs 5 --export-json "$work/$name.digest.json" \
    -n zovabill "$tool digest $made" \
    -n openssl "openssl dgst -sha256 $made"
  hyperfine --warmup 1 --runs 3 --export-json "$work/$name.create.json" \
    -n zovabill "$tool create $f $work/out.pdf" \
    -n cp+openssl "cp $f $work/copy.pdf && openssl dgst -sha256 $work/copy.pdf" \
    -n mutool "mutool run $work/inc.js $f $work/mutool.pdf"
  results+=("$name")
done

echo
echo "Peak memory on $(basename "$big") (KiB):"
/usr/bin/time -f "  create %M" "$tool" create "$big" "$work/out.pdf" >/dev/null
/usr/bin/time -f "  digest %M" "$tool" digest "$work/big.einvoice.pdf" >/dev/null

echo
/usr/bin/python3 - "$work" "${results[@]}" <<'EOF'
import json, sys
work, names = sys.argv[1], sys.argv[2:]
def means(path):
    return {r["command"]: r["mean"] for r in json.load(open(path))["results"]}
for name in names:
    d = means("%s/%s.digest.json" % (work, name))
    c = means("%s/%s.create.json" % (work, name))
    print("%s: digest %.2fx openssl (goal <= 1.3); create %.2fx cp+openssl (goal <= 1.5), %.2fx mutool (goal < 1)"
          % (name, d["zovabill"] / d["openssl"], c["zovabill"] / c["cp+openssl"], c["zovabill"] / c["mutool"]))
EOF
rm -f "$work/out.pdf" "$work/copy.pdf" "$work/mutool.pdf"
