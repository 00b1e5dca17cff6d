#!/usr/bin/env bash
# The reader's pages from bodies of 250 000 to 2 000 000 inline references
# without an "@" (4 to 34 MB), against making and copying the same body (the
# baseline of the same run), with hyperfine. Run by hand from the repository
# root:
#   bench/reader_pages.sh [BUILD_DIR]
# Goal: the time grows in proportion to the body, as the baseline's does, not
# with its square: the old search from every reference to the page's end took
# 4.5 s for 100 000 and 178 s for 1 000 000 references. Measured here on a
# shared machine: 0.5, 1.0, 3.0 and 8.7 s for the four sizes (the baseline
# 0.08 to 0.6 s); the rest is whole-page copies and page faults.
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target reader_pages_bench >/dev/null
tool=$(cd "$build" && pwd)/bench/reader_pages_bench
for n in 250000 500000 1000000 2000000; do
  echo "== $n references"
  hyperfine -N --warmup 1 --runs 5 --style basic -n "copy (baseline)" "$tool copy $n" -n "pages" "$tool pages $n" |
    grep -E "^(Benchmark|  Time)"
done
