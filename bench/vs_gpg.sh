#!/bin/sh
# Composing and opening against GnuPG's symmetric encryption of the same
# file, in the same run: "gpg -c" and "gpg -d" with AES-256, a passphrase
# and a private GNUPGHOME (its defaults otherwise, compression included).
#
#   bench/vs_gpg.sh [BUILD_DIR]      (from the repository root)
#
# SIZES (default "80 1024") lists the input sizes in MB; each input is 5/8
# random bytes followed by 3/8 text of random words (80 MB: 50 MB random +
# 30 MB text). RUNS (default 3) runs of each side; medians are reported.
# Compose is Alice's mail with the file as its attachment (login excluded);
# open is Erika's open plus the extraction of that attachment. Peak memory
# is the resident maximum of each process. Only one input and its outputs
# exist at a time. Targets: compose of 80 MB at most 0.5x the time of
# gpg -c; open + extract at most 0.5x of gpg -d; peak memory of compose at
# most 64 MB and of open at most 32 MB up to 1 GB.
set -eu

BUILD=${1:-build}
SIZES=${SIZES:-80 1024}
RUNS=${RUNS:-3}
PYTHON=/usr/bin/python3
ROOT=$(pwd)
for tool in gpg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "vs_gpg.sh needs $tool (tools/install-deps.sh)"; exit 1; }
done

cmake --build "$BUILD" --target open_bench zovafy2 >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vs-gpg-XXXXXX")
cleanup() {
  "$PYTHON" "$ROOT/tests/provider/fixture.py" stop "$WORK/provider" >/dev/null 2>&1 || true
  gpgconf --homedir "$WORK/gnupg" --kill all >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

export HOME="$WORK/home"
mkdir -p "$HOME"
mkdir -m 700 "$WORK/gnupg"
export GNUPGHOME="$WORK/gnupg"
"$PYTHON" "$ROOT/tests/provider/fixture.py" start "$WORK/provider" --keys "$ROOT/tests/keys" --idle 3600 >/dev/null
PASS=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
GPG="gpg --batch --yes --quiet --pinentry-mode loopback --passphrase $PASS"

# 5/8 random, 3/8 words: text that deflate shrinks to about a third.
make_input() {
  total=$(($1 * 1024 * 1024))
  head -c $((total * 5 / 8)) /dev/urandom > "$2"
  "$PYTHON" - $((total - total * 5 / 8)) >> "$2" <<'PY'
import random, sys
n = int(sys.argv[1])
words = [("".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9)))).encode()
         for _ in range(5000)]
out = sys.stdout.buffer
while n > 0:
    block = b" ".join(random.choices(words, k=200000)) + b"\n"
    block = block[:n]
    out.write(block)
    n -= len(block)
PY
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# "key value" lines of our bench program -> value of key
value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

printf '%-8s %-16s %9s %9s %7s %12s %12s\n' size step ours_s gpg_s ratio ours_peakMB gpg_peakMB
for SIZE in $SIZES; do
  IN="$WORK/input"
  make_input "$SIZE" "$IN"
  : > "$WORK/c.ours"; : > "$WORK/c.gpg"; : > "$WORK/o.ours"; : > "$WORK/o.gpg"
  : > "$WORK/cm.ours"; : > "$WORK/cm.gpg"; : > "$WORK/om.ours"; : > "$WORK/om.gpg"
  i=0
  while [ "$i" -lt "$RUNS" ]; do
    cat "$IN" > /dev/null  # both sides start from the page cache
    LD_LIBRARY_PATH="$BUILD/lib" "$BUILD/bench/open_bench" compose "$WORK/provider" "$ROOT/tests/keys" \
      "$IN" "$WORK/m.zgf" > "$WORK/run"
    value compose_seconds "$WORK/run" >> "$WORK/c.ours"
    value peak_rss_kb "$WORK/run" >> "$WORK/cm.ours"
    /usr/bin/time -f "%e %M" -o "$WORK/run" $GPG --cipher-algo AES256 -c -o "$WORK/in.gpg" "$IN"
    awk '{ print $1 }' "$WORK/run" >> "$WORK/c.gpg"
    awk '{ print $2 }' "$WORK/run" >> "$WORK/cm.gpg"

    LD_LIBRARY_PATH="$BUILD/lib" "$BUILD/bench/open_bench" open "$WORK/provider" "$ROOT/tests/keys" \
      "$WORK/m.zgf" "$WORK/out" > "$WORK/run"
    awk '$1 == "open_seconds" { o = $2 } $1 == "extract_seconds" { x = $2 } END { print o + x }' "$WORK/run" \
      >> "$WORK/o.ours"
    value peak_rss_kb "$WORK/run" >> "$WORK/om.ours"
    cmp -s "$WORK/out" "$IN" || { echo "the extracted attachment differs from the input"; exit 1; }
    rm -f "$WORK/out" "$WORK/m.zgf"
    /usr/bin/time -f "%e %M" -o "$WORK/run" $GPG -d -o "$WORK/out" "$WORK/in.gpg"
    awk '{ print $1 }' "$WORK/run" >> "$WORK/o.gpg"
    awk '{ print $2 }' "$WORK/run" >> "$WORK/om.gpg"
    cmp -s "$WORK/out" "$IN" || { echo "gpg's output differs from the input"; exit 1; }
    rm -f "$WORK/out" "$WORK/in.gpg"
    i=$((i + 1))
  done
  for step in c o; do
    ours=$(median < "$WORK/$step.ours")
    theirs=$(median < "$WORK/$step.gpg")
    mo=$(median < "$WORK/${step}m.ours")
    mg=$(median < "$WORK/${step}m.gpg")
    name=compose; [ "$step" = o ] && name=open+extract
    awk -v s="${SIZE}MB" -v n="$name" -v a="$ours" -v b="$theirs" -v ma="$mo" -v mb="$mg" \
      'BEGIN { printf "%-8s %-16s %9.3f %9.3f %7.2f %12.1f %12.1f\n", s, n, a, b, a / b, ma / 1024, mb / 1024 }'
  done
  rm -f "$IN"
done
