#!/bin/sh
# Opening a message with a large attachment and extracting it, against the
# same work done by "openssl enc -d | gunzip" on the same encrypted part of
# the same file, in the same run.
#
#   bench/open_bench.sh [BUILD_DIR]      (from the repository root)
#
# SIZE_MB (default 100) sets the attachment size, RUNS (default 3) the
# number of runs of each side. The attachment is Base64 text of random
# bytes, composed into a mail by the SDK itself (zipped, then encrypted).
# The SDK side is the open call (load, digest, header checks, the key from
# the provider's clearing service) plus the extraction; the pipeline side
# cuts the part out of the file, decrypts and unpacks it. Reports the mean
# time of each, their ratio, and the peak resident memory of each. Target:
# a ratio of 1.3 or less.
set -eu

BUILD=${1:-build}
SIZE_MB=${SIZE_MB:-100}
RUNS=${RUNS:-3}
PYTHON=/usr/bin/python3
ROOT=$(pwd)

cmake --build "$BUILD" --target open_bench zovafy2 >/dev/null

WORK=$(mktemp -d /tmp/open-bench-XXXXXX)
cleanup() {
  "$PYTHON" "$ROOT/tests/provider/fixture.py" stop "$WORK/provider" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

export HOME="$WORK/home"
mkdir -p "$HOME"
"$PYTHON" "$ROOT/tests/provider/fixture.py" start "$WORK/provider" --keys "$ROOT/tests/keys" --idle 600 >/dev/null

ATTACHMENT="$WORK/attachment.txt"
head -c $((SIZE_MB * 1024 * 1024 * 3 / 4)) /dev/urandom | base64 -w 76 > "$ATTACHMENT"
MESSAGE="$WORK/message.zgf"
LD_LIBRARY_PATH="$BUILD/lib" "$BUILD/bench/open_bench" compose "$WORK/provider" "$ROOT/tests/keys" \
  "$ATTACHMENT" "$MESSAGE" >/dev/null

# Where the attachment's part lies, its IV, and the message key the
# provider registered for the file.
PORT=$("$PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["ports"]["main"])' \
  "$WORK/provider/ready.json")
curl -s --cacert "$WORK/provider/certs/ca.pem" "https://localhost:$PORT/__test/transactions" > "$WORK/tx.json"
"$PYTHON" - "$MESSAGE" "$WORK/tx.json" > "$WORK/part.txt" <<'EOF'
import hashlib, json, sys
data = open(sys.argv[1], "rb").read()
end = data.index(b"\xff")
header = dict(line.split("=", 1) for line in data[:end].decode("utf-8").split("\n") if "=" in line)
if header["Flag_2"] != "ZA":
    sys.exit("the attachment was not zipped")
digest = hashlib.sha256(data).hexdigest().upper()
key = next(t["containerKey"] for t in json.load(open(sys.argv[2]))["transactions"] if t["containerHash"] == digest)
print(end + 1 + int(header["Offs_2"]), header["Lgth_2"], key, header["Cipher"].split("|")[1])
EOF
read START LENGTH KEY IV < "$WORK/part.txt"
cat "$MESSAGE" > /dev/null  # both sides start from the page cache

echo "message: $(stat -c %s "$MESSAGE") bytes, attachment $(stat -c %s "$ATTACHMENT") bytes, $RUNS runs each"
i=0
while [ "$i" -lt "$RUNS" ]; do
  /usr/bin/time -f "%e %M" -o "$WORK/pipe.$i" \
    sh -c 'tail -c +"$2" "$1" | head -c "$3" | openssl enc -d -aes-256-cbc -K "$4" -iv "$5" | gunzip > "$6"' sh \
    "$MESSAGE" $((START + 1)) "$LENGTH" "$KEY" "$IV" "$WORK/pipe.out"
  LD_LIBRARY_PATH="$BUILD/lib" "$BUILD/bench/open_bench" open "$WORK/provider" "$ROOT/tests/keys" \
    "$MESSAGE" "$WORK/sdk.out" > "$WORK/open.$i"
  cmp -s "$WORK/pipe.out" "$ATTACHMENT" || { echo "the pipeline's output differs from the attachment"; exit 1; }
  cmp -s "$WORK/sdk.out" "$ATTACHMENT" || { echo "the extracted attachment differs from the original"; exit 1; }
  rm -f "$WORK/pipe.out" "$WORK/sdk.out"
  i=$((i + 1))
done

cat "$WORK"/pipe.* | awk '{ t += $1; if ($2 > m) m = $2 } END { printf "%.3f %d\n", t / NR, m }' > "$WORK/pipe.sum"
cat "$WORK"/open.* | awk '
  $1 == "open_seconds" { o += $2; n++ }
  $1 == "extract_seconds" { x += $2 }
  $1 == "peak_rss_kb" && $2 > m { m = $2 }
  END { printf "%.3f %.3f %d\n", o / n, x / n, m }' > "$WORK/open.sum"
read PIPE_T PIPE_M < "$WORK/pipe.sum"
read OPEN_T EXTRACT_T SDK_M < "$WORK/open.sum"
echo "openssl enc -d | gunzip: mean ${PIPE_T} s, peak ${PIPE_M} KB"
echo "open + extract:          mean ${OPEN_T} s + ${EXTRACT_T} s, peak ${SDK_M} KB"
awk -v o="$OPEN_T" -v x="$EXTRACT_T" -v p="$PIPE_T" \
  'BEGIN { printf "time ratio: %.2f (target 1.30 or less); extraction alone %.2f\n", (o + x) / p, x / p }'
