#!/bin/sh
# Opening a message with one large attachment and extracting it, against
# the same work done by "openssl enc -d | gunzip" on the same encrypted part
# of the same file, in the same run.
#
#   bench/open_bench.sh [BUILD_DIR]      (from the repository root)
#
# SIZES_MB (default "80 1024") lists the attachment sizes, RUNS (default 3)
# the runs of each side per size. The attachment is mixed: 5/8 random bytes
# (which do not shrink) then 3/8 text made of words (which does), so 80 MB
# is 50 MB random and 30 MB text. It is composed into a mail by the SDK
# itself (zipped, then encrypted) and removed once its SHA-256 is known: at
# most the message and one extracted copy are on disk at a time.
# The SDK side is the whole process: login, the open call (digest, header
# checks, the key from the provider's clearing service) and the extraction;
# its own timer also gives open and extraction alone. Prints per size the
# median time and peak resident memory (/usr/bin/time %M) of each side and
# their ratio. Target: peak memory of the SDK side at most 32 MB at every size.
set -eu

BUILD=${1:-build}
SIZES_MB=${SIZES_MB:-80 1024}
RUNS=${RUNS:-3}
PYTHON=/usr/bin/python3
ROOT=$(pwd)

cmake --build "$BUILD" --target open_bench zovafy2 >/dev/null

. "$ROOT/bench/bench_provider.sh"
bench_work open-bench
bench_start_provider 3600

# SIZE_MB MB: random bytes, then text of words from a fixed vocabulary.
mixed() {
  head -c $(($1 * 1024 * 1024 * 5 / 8)) /dev/urandom
  "$PYTHON" - $(($1 * 1024 * 1024 - $1 * 1024 * 1024 * 5 / 8)) <<'PYEOF'
import random, sys
left = int(sys.argv[1])
rng = random.Random(18)
words = ["".join(rng.choice("etaoinshrdlucmfwypvbgkqjxz") for _ in range(rng.randint(2, 11))) for _ in range(5000)]
out = sys.stdout.buffer
while left > 0:
    block = b"".join(" ".join(rng.choices(words, k=12)).encode() + b".\n" for _ in range(2000))[:left]
    out.write(block)
    left -= len(block)
PYEOF
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-8s %-12s %-10s %-10s %-10s %-10s %-10s %-8s\n' size message sdk_s open_s extract_s sdk_peakKB pipe_s ratio
for SIZE_MB in $SIZES_MB; do
  ATTACHMENT="$WORK/attachment.bin"
  MESSAGE="$WORK/message.zgf"
  mixed "$SIZE_MB" > "$ATTACHMENT"
  SUM=$(sha256sum < "$ATTACHMENT" | cut -d' ' -f1)
  LD_LIBRARY_PATH="$BUILD/lib" "$BUILD/bench/open_bench" compose "$WORK/provider" "$ROOT/tests/keys" \
    "$ATTACHMENT" "$MESSAGE"
  rm -f "$ATTACHMENT"

  # Where the attachment's part lies, its IV, and the message key the
  # provider registered for the file.
  curl -s --cacert "$WORK/provider/certs/ca.pem" "https://localhost:$PORT/__test/transactions" > "$WORK/tx.json"
  "$PYTHON" - "$MESSAGE" "$WORK/tx.json" > "$WORK/part.txt" <<'PYEOF'
import hashlib, json, sys
with open(sys.argv[1], "rb") as f:
    head = f.read(32768)
    f.seek(0)
    h = hashlib.sha256()
    for block in iter(lambda: f.read(1 << 20), b""):
        h.update(block)
    digest = h.hexdigest().upper()
end = head.index(b"\xff")
header = dict(line.split("=", 1) for line in head[:end].decode("utf-8").split("\n") if "=" in line)
if header["Flag_2"] != "ZA":
    sys.exit("the attachment was not zipped")
key = next(t["containerKey"] for t in json.load(open(sys.argv[2]))["transactions"] if t["containerHash"] == digest)
print(end + 1 + int(header["Offs_2"]), header["Lgth_2"], key, header["Cipher"].split("|")[1])
PYEOF
  read START LENGTH KEY IV < "$WORK/part.txt"
  cat "$MESSAGE" > /dev/null  # both sides start from the page cache

  rm -f "$WORK"/pipe.* "$WORK"/sdk.*
  i=0
  while [ "$i" -lt "$RUNS" ]; do
    /usr/bin/time -f "%e %M" -o "$WORK/pipe.$i" \
      sh -c 'tail -c +"$2" "$1" | head -c "$3" | openssl enc -d -aes-256-cbc -K "$4" -iv "$5" | gunzip > "$6"' sh \
      "$MESSAGE" $((START + 1)) "$LENGTH" "$KEY" "$IV" "$WORK/out.bin"
    [ "$(sha256sum < "$WORK/out.bin" | cut -d' ' -f1)" = "$SUM" ] || { echo "the pipeline's output differs"; exit 1; }
    rm -f "$WORK/out.bin"
    /usr/bin/time -f "%e %M" -o "$WORK/sdk.$i" env LD_LIBRARY_PATH="$BUILD/lib" "$BUILD/bench/open_bench" open \
      "$WORK/provider" "$ROOT/tests/keys" "$MESSAGE" "$WORK/out.bin" > "$WORK/sdk.inner.$i"
    [ "$(sha256sum < "$WORK/out.bin" | cut -d' ' -f1)" = "$SUM" ] || { echo "the extracted attachment differs"; exit 1; }
    rm -f "$WORK/out.bin"
    i=$((i + 1))
  done
  PIPE_T=$(cat "$WORK"/pipe.[0-9]* | awk '{ print $1 }' | median)
  SDK_T=$(cat "$WORK"/sdk.[0-9]* | awk '{ print $1 }' | median)
  SDK_M=$(cat "$WORK"/sdk.[0-9]* | awk '{ if ($2 > m) m = $2 } END { print m }')
  OPEN_T=$(cat "$WORK"/sdk.inner.* | awk '$1 == "open_seconds" { print $2 }' | median)
  EXTRACT_T=$(cat "$WORK"/sdk.inner.* | awk '$1 == "extract_seconds" { print $2 }' | median)
  printf '%-8s %-12s %-10s %-10s %-10s %-10s %-10s %-8s\n' "${SIZE_MB}MB" "$(stat -c %s "$MESSAGE")" "$SDK_T" \
    "$OPEN_T" "$EXTRACT_T" "$SDK_M" "$PIPE_T" "$(awk -v a="$OPEN_T" -v b="$EXTRACT_T" -v p="$PIPE_T" \
    'BEGIN { printf "%.2f", (a + b) / p }')"
  rm -f "$MESSAGE"
done
echo "ratio: (open + extract) / pipeline; peak memory target of the SDK side: 32768 KB or less"
