#!/usr/bin/env bash
# The body conversions on hostile bodies of about 1 MB, against reading and
# copying the same file (the baseline of the same run), with hyperfine.
# Run by hand from the repository root:
#   bench/html_text.sh [BUILD_DIR] [WORK_DIR]
# Bodies: one line with many links; many lines with a link each; an
# unterminated tag; a run of "<"; href= with quotes that never close; many
# distinct style elements, object tags, or style openings nested in each
# other; plain text with long lines.
# Goal: every conversion of every body within 2 s (mean), whatever the body.
set -euo pipefail
build=${1:-build}
work=${2:-${TMPDIR:-/tmp}/html-text-bench}
cmake --build "$build" --target html_text_bench >/dev/null
tool=$(cd "$build" && pwd)/bench/html_text_bench
mkdir -p "$work"
/usr/bin/python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
mb = 1 << 20
def fill(unit, size=mb):
    return (unit * (size // len(unit) + 1))[:size]
bodies = {
    "links-one-line.html": "<html><body><p>" + "".join(
        '<a href="http://example.test/page/%d">link %d</a> and ' % (i, i) for i in range(20000))[:mb],
    "links-lines.html": "".join(
        '<a href="https://example.test/%d">link %d</a><br>\r\n' % (i, i) for i in range(25000))[:mb],
    "unterminated-tag.html": "<p>text</p><script src=x" + fill("a b c ") + "<applet",
    "open-brackets.html": fill("<"),
    "open-quotes.html": fill('<a href="http://x ') + "</a>",
    "many-styles.html": "".join("<style>s%d</style>t" % i for i in range(40000))[:mb],
    "many-objects.html": "".join("<object id=%d>o</object>" % i for i in range(40000))[:mb],
    "nested-styles.html": "".join("<style>%d" % i for i in range(120000))[:mb],
    "text.txt": fill(("word " * 60 + "\n") + ("x" * 400 + "\r\n")),
}
for name, body in bodies.items():
    with open(os.path.join(work, name), "w", encoding="utf-8", newline="") as f:
        f.write(body)
PY
for body in "$work"/*.html "$work"/*.txt; do
  args=(-n "copy (baseline)" "$tool copy $body")
  for conversion in encode totext remove zitat; do
    args+=(-n "$conversion" "$tool $conversion $body")
  done
  echo "== $(basename "$body") ($(stat -c %s "$body") bytes)"
  hyperfine -N --warmup 1 --runs 5 --style basic "${args[@]}" | grep -E "^(Benchmark|  Time)"
done
