#!/usr/bin/env bash
# Printing a message of 10 KB, 1 MB and 10 MB (and a plain text of 839 KB in
# one paragraph, and 1 MB of mixed HTML) to PDF through the real reader
# window: a click on Print, a PDF file chosen in the print dialog. Each print
# runs in a process of its own. Run by hand from the repository root:
#
#   bench/print_bench.sh [BUILD_DIR] [RUNS] [BASE_BUILD_DIR]
#
# (default build, 3, none). BASE_BUILD_DIR: a build of an earlier commit
# with this bench's source copied in, e.g.
#   git worktree add /tmp/base <commit>; cp bench/print_bench.cc bench/CMakeLists.txt /tmp/base/bench/
#   cmake -S /tmp/base -B /tmp/base/build -G Ninja && bench/print_bench.sh build 3 /tmp/base/build
# Its reader then runs as "reader-base", alternated with this one.
#
# Prints the median of RUNS for each way and size: seconds from the click on
# Print to the PDF, CPU seconds of the web engine, peak memory in MiB (the
# engine's largest process, the sum of their peaks, the most they held at
# one time, and the client's own process), and the pages.
#   reader        the reader of BUILD_DIR
#   reader-base   the reader of BASE_BUILD_DIR
#   screen        the body page printed as the screen shows it, without a
#                 header of the reader's (how it printed before it had one)
# Goal: "reader" takes no more time and memory than "reader-base".
set -euo pipefail
build=${1:-build}
runs=${2:-3}
base=${3:-}
cmake --build "$build" --target print_bench >/dev/null
tool=$(cd "$build" && pwd)/bench/print_bench
ways="reader screen"
if [ -n "$base" ]; then
  cmake --build "$base" --target print_bench >/dev/null
  baseTool=$(cd "$base" && pwd)/bench/print_bench
  ways="reader reader-base screen"
fi
# The engine refuses its sandbox as root.
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
work=$(mktemp -d "${TMPDIR:-/tmp}/print-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '%-12s %16s %8s %8s %9s %9s %9s %9s %6s\n' way bytes seconds cpu peak-max peak-sum together client pages
# The sizes; then a plain text of 839 KB in one paragraph, its lines broken
# by line feeds and line separators; then 1 MB of paragraphs with inline
# markup, non-ASCII words and a table every 50 paragraphs.
for size in 10000 1000000 10000000 839000:lines 1000000:mixed; do
  bytes=${size%%:*}
  kind=paragraphs
  [ "$size" != "$bytes" ] && kind=${size#*:}
  for way in $ways; do : >"$work/$way"; done
  for _ in $(seq "$runs"); do
    # Alternated, so a change of the machine's load meets every way alike.
    for way in $ways; do
      program=$tool
      mode=$way
      [ "$way" = reader-base ] && program=$baseTool && mode=reader
      line=$(xvfb-run -a "$program" "$mode" "$bytes" "$work/out.pdf" "$kind" 2>/dev/null | grep "^$mode ")
      pages=$(pdfinfo "$work/out.pdf" | awk '/^Pages:/ { print $2 }')
      rm -f "$work/out.pdf"
      echo "$line pages $pages" >>"$work/$way"
    done
  done
  for way in $ways; do
    field() { awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }' "$work/$way" | median; }
    printf '%-12s %16s %8s %8s %9s %9s %9s %9s %6s\n' "$way" "$size" "$(field seconds)" "$(field engine-cpu)" \
      "$(field engine-peak-max)" "$(field engine-peak-sum)" "$(field engine-peak-together)" \
      "$(field client-peak)" "$(field pages)"
  done
done
