#!/bin/sh
# Memory that a provider answer takes in the SDK, in multiples of its size,
# against nlohmann's own parser on the same text in the same run.
#
#   bench/answer_memory.sh [BUILD_DIR]      (from the repository root)
#
# SIZES_MB (default "4 15") lists the answer sizes (15 MiB is just under the
# transport's cap). Each line runs in a process of its own and gives the
# peak resident memory above what the process held before the answer
# existed, the answer included. Two shapes: one long text member (a
# configuration with its logo; what real answers look like) and an array of
# single digits (the most nodes per byte, refused as an answer beyond its
# size plus a fixed allowance). Then the whole way of a configuration answer
# made large by the test provider: transport, parsing, the result text.
# Target: at most about 2 (the answer and its parsed form) for answers of
# either shape, and for the whole way.
set -eu

BUILD=${1:-build}
SIZES_MB=${SIZES_MB:-4 15}
PYTHON=/usr/bin/python3
ROOT=$(pwd)

cmake --build "$BUILD" --target answer_memory_bench >/dev/null
BENCH="$BUILD/bench/answer_memory_bench"

printf '%-24s %8s %10s %6s %s\n' what answerMiB peakMiB ratio outcome
for SIZE_MB in $SIZES_MB; do
  for SHAPE in text values; do
    for PARSER in nlohmann plain answer; do
      "$BENCH" parse "$PARSER" "$SHAPE" "$SIZE_MB"
    done
  done
done

. "$ROOT/bench/bench_provider.sh"
bench_work answer-memory
bench_start_provider 600
for SIZE_MB in $SIZES_MB; do
  curl -s --cacert "$CA" -X POST -H 'Content-Type: application/json' \
    -d "{\"op\": \"getConfiguration\", \"prefix\": \"\", \"action\": \"huge\", \"member\": \"providerLogo\", \"size\": $((SIZE_MB * 1048576 - 4096))}" \
    "https://localhost:$PORT/__test/fault" >/dev/null
  "$BENCH" fetch "https://localhost:$PORT" "$CA"
done
