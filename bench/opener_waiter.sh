#!/bin/sh
# What waiting for an opener costs, the client's launcher against the
# baseline of the same run (a waiter that looks every 1 ms while the opener
# writes and every 10 ms while it is quiet):
#   - the CPU time while an opener runs QUIET_SECONDS (default 60) without
#     writing;
#   - the peak memory of the output of a fast writer (1 GiB of zeros) and of
#     "seq 1 9000000" (about 71 MB).
#
#   bench/opener_waiter.sh [BUILD_DIR]      (from the repository root)
#
# Targets: about no CPU time while quiet; peak memory no more than the
# baseline's. Measured here on a shared machine: quiet 60 s, 0.26 s of CPU
# and 5882 wake-ups (baseline) against 0.000 s and 5; 1 GiB, 12-23 MB
# against 6-10 MB; "seq", 1-3 MB either way (the peaks are samples and
# vary from run to run).
set -eu

BUILD=${1:-build}
QUIET_SECONDS=${QUIET_SECONDS:-60}

cmake --build "$BUILD" --target opener_waiter_bench >/dev/null
tool="$BUILD/bench/opener_waiter_bench"

for side in polling launcher; do
  "$tool" "$side" quiet "$QUIET_SECONDS"
done
for writer in "head -c 1073741824 /dev/zero" "seq 1 9000000"; do
  echo "== $writer"
  for side in polling launcher; do
    "$tool" "$side" write "$writer"
  done
done
