#!/bin/sh
# Composing a mail with a large attachment against the same work done by
# "gzip -6 | openssl enc -aes-256-cbc" on the same file, in the same run.
#
#   bench/compose_bench.sh [BUILD_DIR]      (from the repository root)
#
# SIZE_MB (default 100) sets the attachment size, RUNS (default 3) the
# number of runs of each side. The attachment is Base64 text of random bytes,
# which deflate shrinks to about three quarters. Reports the mean time of the
# compose call (login excluded) and of the pipeline, their ratio, and the
# peak resident memory of each. Target: a ratio of 1.3 or less.
set -eu

BUILD=${1:-build}
SIZE_MB=${SIZE_MB:-100}
RUNS=${RUNS:-3}
PYTHON=/usr/bin/python3
ROOT=$(pwd)

cmake --build "$BUILD" --target compose_bench zovafy2 >/dev/null

. "$ROOT/bench/bench_provider.sh"
bench_work compose-bench
bench_start_provider 600

ATTACHMENT="$WORK/attachment.txt"
head -c $((SIZE_MB * 1024 * 1024 * 3 / 4)) /dev/urandom | base64 -w 76 > "$ATTACHMENT"
cat "$ATTACHMENT" > /dev/null  # both sides start from the page cache
KEY=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
IV=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')

echo "attachment: $(stat -c %s "$ATTACHMENT") bytes, $RUNS runs each"
i=0
while [ "$i" -lt "$RUNS" ]; do
  /usr/bin/time -f "%e %M" -o "$WORK/pipe.$i" \
    sh -c 'gzip -6 < "$1" | openssl enc -aes-256-cbc -K "$2" -iv "$3" > "$4"' sh \
    "$ATTACHMENT" "$KEY" "$IV" "$WORK/pipe.out"
  LD_LIBRARY_PATH="$BUILD/lib" "$BUILD/bench/compose_bench" "$WORK/provider" "$ROOT/tests/keys" \
    "$ATTACHMENT" "$WORK/m.zgf" > "$WORK/compose.$i"
  rm -f "$WORK/m.zgf" "$WORK/pipe.out"
  i=$((i + 1))
done

cat "$WORK"/pipe.* | awk '{ t += $1; if ($2 > m) m = $2 } END { printf "%.3f %d\n", t / NR, m }' > "$WORK/pipe.sum"
cat "$WORK"/compose.* | awk '
  $1 == "compose_seconds" { t += $2; n++ }
  $1 == "peak_rss_kb" && $2 > m { m = $2 }
  END { printf "%.3f %d\n", t / n, m }' > "$WORK/compose.sum"
read PIPE_T PIPE_M < "$WORK/pipe.sum"
read COMP_T COMP_M < "$WORK/compose.sum"
echo "gzip -6 | openssl enc: mean ${PIPE_T} s, peak ${PIPE_M} KB"
echo "compose (mail):        mean ${COMP_T} s, peak ${COMP_M} KB"
awk -v c="$COMP_T" -v p="$PIPE_T" 'BEGIN { printf "time ratio: %.2f (target 1.30 or less)\n", c / p }'
