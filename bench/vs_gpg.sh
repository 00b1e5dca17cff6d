#!/bin/sh
# Composing and opening against GnuPG's symmetric encryption and against
# pigz piped into OpenSSL, on the same files, in the same run: "gpg -c" and
# "gpg -d" with AES-256, a passphrase and a private GNUPGHOME (its defaults
# otherwise, compression included); "pigz -6 | openssl enc -aes-256-cbc
# -pbkdf2" and "openssl enc -d ... | pigz -d".
#
#   bench/vs_gpg.sh [BUILD_DIR]      (from the repository root)
#
# SIZES (default "80 1024") lists the input sizes in MB. SHAPES (default
# "mix") lists the inputs, each after one fixed line of text: mix is 5/8
# random bytes followed by 3/8 text of random words (80 MB: 50 MB random +
# 30 MB text), text is words only, random is random bytes only. CORES
# (default: every core this process may use) lists core counts; each one
# runs everything, our side and the peers, under taskset on that many of
# the cores this process may use (a count above that is capped). SMALL
# (default 240) attachments of SMALL_KB (default 10) KB each make one more
# message, against "tar c | gpg -c" and "gpg -d | tar x"; SMALL=0 leaves it
# out. RUNS (default 3) rounds, each side once per round in turn; medians
# are reported.
# Compose is Alice's mail with the file as its attachment (login excluded);
# open is Erika's open plus the extraction of the attachments. Peak memory
# is the resident maximum of each process (of a pipeline: its largest
# process). Only one input and its outputs exist at a time. Targets:
# compose at most 0.5x the time of gpg -c and open + extract at most 0.5x of
# gpg -d from 2 cores on, at most 1.0x on one core; compose at most 1.1x of
# pigz | openssl, open + extract at most 1.0x of openssl | pigz -d; the
# small attachments' open + extract at most 1.0x of gpg -d | tar x; peak
# memory of compose at most 64 MB and of open at most 32 MB up to 1 GB.
set -eu

BUILD=${1:-build}
SIZES=${SIZES:-80 1024}
SHAPES=${SHAPES:-mix}
RUNS=${RUNS:-3}
SMALL=${SMALL:-240}
SMALL_KB=${SMALL_KB:-10}
PYTHON=/usr/bin/python3
ROOT=$(pwd)
for tool in gpg pigz openssl tar taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "vs_gpg.sh needs $tool (tools/install-deps.sh)"; exit 1; }
done

# The cores this process may use, in order; CORES counts from the first.
ALLOWED=$("$PYTHON" -c 'import os; print(" ".join(str(c) for c in sorted(os.sched_getaffinity(0))))')
MAXCORES=$(echo "$ALLOWED" | wc -w)
CORES=${CORES:-$MAXCORES}
cpu_list() { echo "$ALLOWED" | tr ' ' '\n' | head -n "$1" | paste -sd, -; }

cmake --build "$BUILD" --target open_bench zovafy2 >/dev/null

bench_extra_cleanup() { gpgconf --homedir "$WORK/gnupg" --kill all >/dev/null 2>&1 || true; }
. "$ROOT/bench/bench_provider.sh"
bench_work vs-gpg
mkdir -m 700 "$WORK/gnupg"
export GNUPGHOME="$WORK/gnupg"
bench_start_provider 3600
PASS=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
# openssl reads it from the environment, not from its argument list.
export VS_GPG_PASS="$PASS"
GPG="gpg --batch --yes --quiet --pinentry-mode loopback --passphrase $PASS"

# BYTES of SHAPE (mix: 5/8 random then 3/8 words; text; random) to stdout,
# the first of them a fixed line: gpg does not compress an input whose first
# bytes look like compressed data, which random ones now and then do.
LEAD="Benchmark input of vs_gpg.sh: a fixed first line, then the bytes of its shape."
make_bytes() {
  total=$1
  lead=$((${#LEAD} + 1))
  case "$2" in
    random) random=$((total - lead)) ;;
    text) random=0 ;;
    *) random=$((total * 5 / 8 - lead)) ;;
  esac
  echo "$LEAD"
  head -c "$random" /dev/urandom
  "$PYTHON" - $((total - lead - random)) <<'PY'
import random, sys
n = int(sys.argv[1])
words = [("".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9)))).encode()
         for _ in range(5000)]
out = sys.stdout.buffer
while n > 0:
    block = b" ".join(random.choices(words, k=min(200000, n // 4 + 1))) + b"\n"
    block = block[:n]
    out.write(block)
    n -= len(block)
PY
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# "key value" lines of our bench program -> value of key
value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
# time(1)'s "seconds peakKB" -> files NAME.t and NAME.m
timed() { awk '{ print $1 }' "$WORK/run" >> "$WORK/$1.t"; awk '{ print $2 }' "$WORK/run" >> "$WORK/$1.m"; }

ours_compose() {  # input message -> c.ours
  $PIN env LD_LIBRARY_PATH="$BUILD/lib" "$BUILD/bench/open_bench" compose "$WORK/provider" "$ROOT/tests/keys" \
    "$1" "$2" > "$WORK/run"
  value compose_seconds "$WORK/run" >> "$WORK/c.ours.t"
  value peak_rss_kb "$WORK/run" >> "$WORK/c.ours.m"
}
ours_open() {  # message output -> o.ours
  $PIN env LD_LIBRARY_PATH="$BUILD/lib" "$BUILD/bench/open_bench" open "$WORK/provider" "$ROOT/tests/keys" \
    "$1" "$2" > "$WORK/run"
  awk '$1 == "open_seconds" { o = $2 } $1 == "extract_seconds" { x = $2 } END { print o + x }' "$WORK/run" \
    >> "$WORK/o.ours.t"
  value peak_rss_kb "$WORK/run" >> "$WORK/o.ours.m"
}
# One result line: cores, size, shape, step, then per side "seconds peakMB"
# and the ratio of ours to each peer.
report() {
  line="$1 $2 $3 $4"
  for side in $5; do
    line="$line $(median < "$WORK/$4.$side.t") $(median < "$WORK/$4.$side.m")"
  done
  echo "$line" | awk '{
    s = sprintf("%-5s %-8s %-7s %-12s %8.3f", $1, $2, $3, ($4 == "c" ? "compose" : "open+extract"), $5)
    for (i = 7; i < NF; i += 2) s = s sprintf(" %8.3f %6.2fx", $i, $i > 0 ? $5 / $i : 0)
    s = s sprintf("   peak MB %.1f", $6 / 1024)
    for (i = 8; i <= NF; i += 2) s = s sprintf(" / %.1f", $i / 1024)
    print s }'
  rm -f "$WORK"/"$4".*.t "$WORK"/"$4".*.m
}

echo "times in seconds; each peer's time is followed by ours over it; peers: gpg, then pigz+openssl" \
  "(small: tar+gpg)"
echo "cores size     shape   step           ours_s    gpg_s  ratio     pz_s  ratio   peak MB ours / gpg / pz"
for N in $CORES; do
  [ "$N" -gt "$MAXCORES" ] && N=$MAXCORES
  PIN="taskset -c $(cpu_list "$N")"
  for SHAPE in $SHAPES; do
    for SIZE in $SIZES; do
      IN="$WORK/input"
      make_bytes $((SIZE * 1024 * 1024)) "$SHAPE" > "$IN"
      i=0
      while [ "$i" -lt "$RUNS" ]; do
        cat "$IN" > /dev/null  # every side starts from the page cache
        ours_compose "$IN" "$WORK/m.zgf"
        $PIN /usr/bin/time -f "%e %M" -o "$WORK/run" $GPG --cipher-algo AES256 -c -o "$WORK/in.gpg" "$IN"
        timed c.gpg
        $PIN /usr/bin/time -f "%e %M" -o "$WORK/run" sh -c \
          'pigz -6 -p "$1" -c "$2" | openssl enc -aes-256-cbc -pbkdf2 -pass env:VS_GPG_PASS -out "$3"' \
          sh "$N" "$IN" "$WORK/in.pz"
        timed c.pz

        ours_open "$WORK/m.zgf" "$WORK/out"
        cmp -s "$WORK/out" "$IN" || { echo "the extracted attachment differs from the input"; exit 1; }
        rm -f "$WORK/out" "$WORK/m.zgf"
        $PIN /usr/bin/time -f "%e %M" -o "$WORK/run" $GPG -d -o "$WORK/out" "$WORK/in.gpg"
        timed o.gpg
        cmp -s "$WORK/out" "$IN" || { echo "gpg's output differs from the input"; exit 1; }
        rm -f "$WORK/out" "$WORK/in.gpg"
        $PIN /usr/bin/time -f "%e %M" -o "$WORK/run" sh -c \
          'openssl enc -d -aes-256-cbc -pbkdf2 -pass env:VS_GPG_PASS -in "$2" | pigz -d -p "$1" > "$3"' \
          sh "$N" "$WORK/in.pz" "$WORK/out"
        timed o.pz
        cmp -s "$WORK/out" "$IN" || { echo "pigz and openssl's output differs from the input"; exit 1; }
        rm -f "$WORK/out" "$WORK/in.pz"
        i=$((i + 1))
      done
      report "$N" "${SIZE}MB" "$SHAPE" c "ours gpg pz"
      report "$N" "${SIZE}MB" "$SHAPE" o "ours gpg pz"
      rm -f "$IN"
    done
  done

  [ "$SMALL" -gt 0 ] || continue
  # Many small attachments: one folder of SMALL files, each of the mix.
  rm -rf "$WORK/small" && mkdir "$WORK/small"
  "$PYTHON" - "$WORK/small" "$SMALL" $((SMALL_KB * 1024)) <<'PY'
import os, random, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
words = [("".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9)))).encode()
         for _ in range(5000)]
for k in range(1, count + 1):
    text = b" ".join(random.choices(words, k=size // 4))[:size - size * 5 // 8]
    with open(os.path.join(folder, "part%d.bin" % k), "wb") as out:
        out.write(os.urandom(size * 5 // 8) + text)
PY
  i=0
  while [ "$i" -lt "$RUNS" ]; do
    cat "$WORK"/small/* > /dev/null
    ours_compose "$WORK/small" "$WORK/m.zgf"
    $PIN /usr/bin/time -f "%e %M" -o "$WORK/run" sh -c \
      'tar cf - -C "$1" . | '"$GPG"' --cipher-algo AES256 -c -o "$2"' sh "$WORK/small" "$WORK/small.gpg"
    timed c.tar

    rm -rf "$WORK/out" && mkdir "$WORK/out"
    ours_open "$WORK/m.zgf" "$WORK/out"
    diff -r "$WORK/small" "$WORK/out" >/dev/null || { echo "the extracted attachments differ"; exit 1; }
    rm -rf "$WORK/out" "$WORK/m.zgf" && mkdir "$WORK/out"
    $PIN /usr/bin/time -f "%e %M" -o "$WORK/run" sh -c \
      "$GPG"' -d "$1" | tar xf - -C "$2"' sh "$WORK/small.gpg" "$WORK/out"
    timed o.tar
    diff -r "$WORK/small" "$WORK/out" >/dev/null || { echo "gpg and tar's output differs"; exit 1; }
    rm -rf "$WORK/out" "$WORK/small.gpg"
    i=$((i + 1))
  done
  report "$N" "${SMALL}x${SMALL_KB}KB" small c "ours tar"
  report "$N" "${SMALL}x${SMALL_KB}KB" small o "ours tar"
  rm -rf "$WORK/small"
done
