#!/bin/sh
# Memory of a compose whose attachment is marked for upload, where the
# working folders in /tmp have no unnamed files (O_TMPFILE refused for them,
# as on file systems without it): the upload pack then lives on disk all the
# same, so what the compose adds to resident plus shared memory (memfd and
# tmpfs files it holds open, which ps and /usr/bin/time do not show) stays
# flat whatever the attachment's size.
#
#   bench/upload_memory.sh [BUILD_DIR]      (from the repository root)
#
# SIZE_MB (default 500) sets the attachment size: random bytes, which
# deflate cannot shrink, so the pack is as large as the attachment. The
# compose packs, encrypts and uploads it whole; the test provider, which
# would take longer to check a pack of this size than the SDK waits for an
# answer, is asked to refuse the registration once it has read the upload
# (code 59), and the script checks from its request log that the whole pack
# arrived. Needs the build's tests (the compose refuses unnamed files with
# their support library), about 4 times SIZE_MB free in /tmp and as much
# memory for the provider. Target: the compose adds 64 MB or less.
set -eu

BUILD=${1:-build}
SIZE_MB=${SIZE_MB:-500}
PYTHON=/usr/bin/python3
ROOT=$(pwd)

cmake --build "$BUILD" --target compose_bench zovafy2 >/dev/null

. "$ROOT/bench/bench_provider.sh"
bench_work upload-memory
bench_start_provider 1200 --max-body $((SIZE_MB + 64))
curl -s --cacert "$CA" -X POST -H 'Content-Type: application/json' \
  -d '{"op": "newTransaction", "prefix": "", "action": "error", "code": 59, "desc": "upload read, not checked"}' \
  "https://localhost:$PORT/__test/fault" >/dev/null

ATTACHMENT="$WORK/attachment.bin"
head -c $((SIZE_MB * 1024 * 1024)) /dev/urandom > "$ATTACHMENT"

echo "attachment: $(stat -c %s "$ATTACHMENT") bytes, marked for upload; /tmp/zovafyEnc-* without unnamed files"
LD_LIBRARY_PATH="$BUILD/lib" "$BUILD/bench/compose_bench" "$WORK/provider" "$ROOT/tests/keys" \
  "$ATTACHMENT" "$WORK/m.zgf" upload > "$WORK/upload.out" 2>/dev/null || true
UPLOADED=$(curl -s --cacert "$CA" "https://localhost:$PORT/__test/requests" | "$PYTHON" -c '
import json, sys
sizes = [e.get("fields", {}).get("file", {}).get("size", 0) for e in json.load(sys.stdin).get("requests", [])
         if e.get("op") == "newTransaction"]
print(max(sizes, default=0))')
awk -v uploaded="$UPLOADED" -v size=$((SIZE_MB * 1024 * 1024)) '
  $1 == "compose_code" { c = $2 }
  $1 == "growth_kb" { g = $2 }
  $1 == "peak_shared_kb" { s = $2 }
  END {
    if (c == "" || uploaded < size) {
      printf "the pack did not reach the provider whole (%d bytes uploaded, compose code %s)\n", uploaded, c
      exit 1
    }
    printf "uploaded %d bytes (compose code %s, the refusal asked for)\n", uploaded, c
    printf "compose adds %.1f MB of resident and shared memory (shared at most %.1f MB); target 64 MB or less: %s\n",
      g / 1024, s / 1024, (g <= 64 * 1024 ? "met" : "NOT MET")
  }' "$WORK/upload.out"
