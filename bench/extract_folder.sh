#!/bin/sh
# Extracting every part of a message of many small attachments into one
# folder, empty and already full of files: an extraction clears what killed
# runs left in its folder once for the op, so its time should not grow with
# the files already there beyond that one pass.
#
#   bench/extract_folder.sh [BUILD_DIR]      (from the repository root)
#
# PARTS (default 240) attachments of PART_KB (default 10) KB each, 5/8
# random bytes then 3/8 text, make one mail, composed once by the SDK.
# FILLS (default "0 100000") lists how many files the folder holds before
# each extraction (empty ones, left in place between runs). RUNS (default 3)
# rounds; medians are reported. BASELINE, when set, names another build's
# libzovafy2.so (its libsealkit.so beside it), run in the same rounds on the
# same message and folder, for comparison. Prints per fill the time of the
# extractions alone and of open plus extractions (login excluded) of each
# side. Target: with 100 000 files, the extractions take at most 0.1 s more
# than into the empty folder.
set -eu

BUILD=${1:-build}
PARTS=${PARTS:-240}
PART_KB=${PART_KB:-10}
FILLS=${FILLS:-0 100000}
RUNS=${RUNS:-3}
BASELINE=${BASELINE:-}
PYTHON=/usr/bin/python3
ROOT=$(pwd)

cmake --build "$BUILD" --target open_bench zovafy2 >/dev/null
[ -z "$BASELINE" ] || [ -f "$BASELINE" ] || { echo "BASELINE names no file: $BASELINE"; exit 1; }

. "$ROOT/bench/bench_provider.sh"
bench_work extract-folder
bench_start_provider 3600

mkdir "$WORK/parts"
"$PYTHON" - "$WORK/parts" "$PARTS" $((PART_KB * 1024)) <<'PY'
import os, random, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(24)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(5000)]
for k in range(1, count + 1):
    text = " ".join(rng.choices(words, k=size // 4)).encode()[:size - size * 5 // 8]
    with open(os.path.join(folder, "part%d.bin" % k), "wb") as out:
        out.write(os.urandom(size * 5 // 8) + text)
PY
MESSAGE="$WORK/m.zgf"
LD_LIBRARY_PATH="$BUILD/lib" "$BUILD/bench/open_bench" compose "$WORK/provider" "$ROOT/tests/keys" \
  "$WORK/parts" "$MESSAGE" >/dev/null

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# SIDE LIBRARY: opens the message and extracts every part into OUT, checks
# them, removes them again and records the times as SIDE.x and SIDE.t.
run_side() {
  OPEN_BENCH_LIBRARY="$2" LD_LIBRARY_PATH="$BUILD/lib" "$BUILD/bench/open_bench" open "$WORK/provider" \
    "$ROOT/tests/keys" "$MESSAGE" "$OUT" > "$WORK/run"
  for f in "$WORK"/parts/*; do
    cmp -s "$f" "$OUT/${f##*/}" || { echo "$1: the extracted ${f##*/} differs"; exit 1; }
  done
  rm -f "$OUT"/part*.bin
  awk '$1 == "extract_seconds" { print $2 }' "$WORK/run" >> "$WORK/$1.x"
  awk '$1 == "open_seconds" { o = $2 } $1 == "extract_seconds" { x = $2 } END { print o + x }' "$WORK/run" \
    >> "$WORK/$1.t"
}

echo "$PARTS parts of $PART_KB KB extracted into a folder that holds FILL files; times in seconds"
printf '%-8s %-10s %-10s' fill extract_s total_s
[ -z "$BASELINE" ] || printf ' %-10s %-10s %-8s' base_ext_s base_tot_s ratio
echo
for FILL in $FILLS; do
  OUT="$WORK/out"
  rm -rf "$OUT" && mkdir "$OUT"
  "$PYTHON" - "$OUT" "$FILL" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for k in range(count):
    os.close(os.open(os.path.join(folder, "kept%06d" % k), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
PY
  rm -f "$WORK"/ours.* "$WORK"/base.*
  i=0
  while [ "$i" -lt "$RUNS" ]; do
    run_side ours ""
    [ -z "$BASELINE" ] || run_side base "$BASELINE"
    i=$((i + 1))
  done
  line=$(printf '%-8s %-10s %-10s' "$FILL" "$(median < "$WORK/ours.x")" "$(median < "$WORK/ours.t")")
  if [ -n "$BASELINE" ]; then
    BX=$(median < "$WORK/base.x")
    line="$line $(printf '%-10s %-10s %-8s' "$BX" "$(median < "$WORK/base.t")" \
      "$(awk -v a="$(median < "$WORK/ours.x")" -v b="$BX" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')")"
  fi
  echo "$line"
  rm -rf "$OUT"
done
[ -z "$BASELINE" ] || echo "ratio: ours' extractions over the baseline's"
