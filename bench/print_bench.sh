#!/usr/bin/env bash
# Printing a message of 10 KB, 1 MB and 10 MB (and a plain text of 839 KB in
# one paragraph) to PDF from the reader, the way it prints now against the
# way it printed before its printout was laid out anew (the page on the
# screen printed as it is), side by side in one run, each print in a process
# of its own. Run by hand from the repository root:
#
#   bench/print_bench.sh [BUILD_DIR] [RUNS]     (default build, 3)
#
# Prints the median of RUNS for each way and size: seconds from the click on
# Print to the PDF, CPU seconds and peak memory (MiB: the largest web-engine
# process, and the sum over them) of the engine, and the pages.
#   screen                the page on the screen as it is, 3.5 mm margins
#   layout-same-margins   now, at those margins: like against like
#   layout                now, at a letter's 15 mm margins (more pages)
# Goal: "layout-same-margins" takes no more time and memory than "screen".
set -euo pipefail
build=${1:-build}
runs=${2:-3}
cmake --build "$build" --target print_bench >/dev/null
tool=$(cd "$build" && pwd)/bench/print_bench
# The engine refuses its sandbox as root.
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
work=$(mktemp -d "${TMPDIR:-/tmp}/print-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '%-20s %14s %8s %8s %9s %9s %6s\n' way bytes seconds cpu peak-max peak-sum pages
# The sizes, and last a plain text of 839 KB in one paragraph, its lines
# broken by line feeds and line separators.
for size in 10000 1000000 10000000 839000:lines; do
  bytes=${size%%:*}
  kind=paragraphs
  [ "$size" != "$bytes" ] && kind=${size#*:}
  for way in screen layout-same-margins layout; do : >"$work/$way"; done
  for _ in $(seq "$runs"); do
    # Alternated, so a change of the machine's load meets every way alike.
    for way in screen layout-same-margins layout; do
      line=$(xvfb-run -a "$tool" "$way" "$bytes" "$work/out.pdf" "$kind" 2>/dev/null | grep "^$way ")
      pages=$(pdfinfo "$work/out.pdf" | awk '/^Pages:/ { print $2 }')
      echo "$line pages $pages" >>"$work/$way"
    done
  done
  for way in screen layout-same-margins layout; do
    field() { awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }' "$work/$way" | median; }
    printf '%-20s %14s %8s %8s %9s %9s %6s\n' "$way" "$size" "$(field seconds)" "$(field engine-cpu)" \
      "$(field engine-peak-max)" "$(field engine-peak-sum)" "$(field pages)"
  done
done
