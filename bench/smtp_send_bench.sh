#!/bin/sh
# Sending a mail with a large attachment through the client's SMTP sender
# against "curl --upload-file" of the same MIME message, both to the same
# loopback SMTP server (tests/support/servers/smtp_server.py), in the same run.
#
#   bench/smtp_send_bench.sh [BUILD_DIR]      (from the repository root)
#
# SIZE_MB (default 50) sets the attachment size, RUNS (default 5) the number
# of runs of each side. The sender's side includes building the message
# (reading and encoding the attachment); curl reads the ready MIME file.
# Reports hyperfine's summary and the ratio of the means. Target: 1.5 or less.
set -eu

BUILD=${1:-build}
SIZE_MB=${SIZE_MB:-50}
RUNS=${RUNS:-5}
PYTHON=/usr/bin/python3
ROOT=$(pwd)

cmake --build "$BUILD" --target smtp_send_bench >/dev/null

WORK=$(mktemp -d /tmp/smtp-bench-XXXXXX)
PID=""
cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

"$PYTHON" "$ROOT/tests/support/servers/smtp_server.py" --ready "$WORK/ready.json" \
  --store "$WORK/store" --listen bench=plain &
PID=$!
i=0
while [ ! -f "$WORK/ready.json" ]; do
  i=$((i + 1))
  if [ "$i" -gt 200 ]; then echo "SMTP server did not start" >&2; exit 1; fi
  sleep 0.05
done
PORT=$("$PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["bench"])' "$WORK/ready.json")

ATTACHMENT="$WORK/zovafy_1.zgf"
head -c $((SIZE_MB * 1024 * 1024)) /dev/urandom > "$ATTACHMENT"
"$BUILD/bench/smtp_send_bench" mime "$ATTACHMENT" "$WORK/message.eml"
echo "attachment: $(stat -c %s "$ATTACHMENT") bytes, message: $(stat -c %s "$WORK/message.eml") bytes"

hyperfine --runs "$RUNS" --warmup 1 --export-json "$WORK/result.json" \
  --prepare "rm -f '$WORK'/store/msg-*" \
  -n sender "'$BUILD/bench/smtp_send_bench' send 127.0.0.1:$PORT '$ATTACHMENT'" \
  -n curl "curl -sS --url smtp://127.0.0.1:$PORT --mail-from bench@example.org --mail-rcpt to@example.org --upload-file '$WORK/message.eml'"

"$PYTHON" - "$WORK/result.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print("time ratio sender/curl: %.2f (target 1.50 or less)" % (r["sender"] / r["curl"]))
PY
