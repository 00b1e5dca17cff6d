#!/usr/bin/env bash
# Opening a large PDF up to its Catalog: the SDK's reader against two other
# readers, in one run (hyperfine). Run by hand:
#   bench/open_pdf.sh BUILD_DIR [WORK_DIR]
# BUILD_DIR is a configured build tree; the script builds bench/zovabill_open. The files (a 30 MB classic PDF of 100,000 pages and its
# twin with object streams and a cross-reference stream) are made in
# WORK_DIR once and reused.
# Goal: faster than qpdf, within 2x of mutool, on both files.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
work=${2:-${TMPDIR:-/tmp}/zovabill-bench}
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" --target zovabill_open >/dev/null
open_tool="$build/bench/zovabill_open"
[ -x "$open_tool" ] || { echo "missing $open_tool" >&2; exit 1; }
mkdir -p "$work"
classic="$work/classic.pdf"
objstm="$work/objstm.pdf"
[ -f "$classic" ] || /usr/bin/python3 "$here/make_big_pdf.py" "$classic" 100000
[ -f "$objstm" ] || qpdf --object-streams=generate "$classic" "$objstm"
ls -l "$classic" "$objstm"
# Each reader must find the same Catalog before it is timed.
"$open_tool" "$classic" "$objstm"
mutool show "$classic" trailer/Root | head -1
mutool show "$objstm" trailer/Root | head -1
for f in "$classic" "$objstm"; do
  hyperfine -N --warmup 3 --runs 20 \
    -n zovabill "$open_tool $f" \
    -n mutool "mutool show $f trailer/Root" \
    -n qpdf "qpdf --show-object=trailer $f"
done
