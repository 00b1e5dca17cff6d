#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the client and the SDK, starts the
# local test provider (tests/provider) and runs the client against it with a
# private profile for the provider's user "alice":
#   - with a display (DISPLAY or WAYLAND_DISPLAY): zovafy_client itself;
#   - without one (or with --cli): -M on sample files (a message to alice
#     herself), then -E on the result, lists the extracted files, and asks
#     for the message's state with -R (its ids from the file name);
#   - with --read (needs a display): -M on the sample files, then the
#     message opened in the reader window (-D).
#
#   tools/run-local.sh [--no-install] [--cli | --read]
#
# The reader's web engine refuses its sandbox for root: run as root, the
# windows of this trial run get QTWEBENGINE_DISABLE_SANDBOX=1 (the script says
# so); the client itself never turns the sandbox off.
#
# Everything of the run lives in build/local-run/ (made afresh each time):
# bin/ (a copy of the program and its PAC evaluator beside the SDK and the
# provider's test CA as cacert.pem), home/ (HOME of the client: the profile
# in home/.zovafy/), run/, provider/, samples/, messages/, extracted/ and
# states.json. The provider stops when the script ends; nothing outside the
# repository is touched except the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

usage() { echo "usage: tools/run-local.sh [--no-install] [--cli | --read]" >&2; exit 2; }
install=1
cli=0
open_reader=0
for arg in "$@"; do
  case "$arg" in
    --no-install) install=0 ;;
    --cli) cli=1 ;;
    --read) open_reader=1 ;;
    *) usage ;;
  esac
done
if [ "$cli" = 1 ] && [ "$open_reader" = 1 ]; then usage; fi
display=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then display=0; fi
if [ "$open_reader" = 1 ] && [ "$display" = 0 ]; then
  echo "tools/run-local.sh --read opens the reader window and needs a display (DISPLAY or WAYLAND_DISPLAY)" >&2
  exit 2
fi
if [ "$display" = 0 ]; then cli=1; fi

if [ "$install" = 1 ]; then
  echo "== installing the Debian packages (tools/install-deps.sh)"
  bash tools/install-deps.sh
fi

echo "== building the client, the SDK and the profile tool (build/)"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target zovafy_client zovafy_pac_helper zovafy2 sealkit zovafy_make_profile

PYTHON=/usr/bin/python3
WORK="$ROOT/build/local-run"
PROVIDER="$WORK/provider"
stop_provider() { "$PYTHON" tests/provider/fixture.py stop "$PROVIDER" >/dev/null 2>&1 || true; }
if [ -d "$WORK" ]; then
  stop_provider
  rm -rf "$WORK"
fi
mkdir -p "$WORK"/{bin,home,run,samples,messages,extracted}
chmod 700 "$WORK" "$WORK/home" "$WORK/run"
trap stop_provider EXIT INT TERM

echo "== starting the local test provider"
"$PYTHON" tests/provider/fixture.py start "$PROVIDER" --keys "$ROOT/tests/keys" --idle 1800
PORT=$("$PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["ports"]["main"])' "$PROVIDER/ready.json")
SERVER="https://127.0.0.1:$PORT"
CA="$PROVIDER/certs/ca.pem"

# The program beside the SDK it loads and its PAC evaluator, trusting the
# provider's test CA (cacert.pem in the program's folder) and nothing else
# changed.
cp build/lib/zovafy_client build/lib/libzovafy_client_windows.so build/lib/zovafy_pac_helper "$WORK/bin/"
ln -s "$ROOT/build/lib/libzovafy2.so" "$WORK/bin/libzovafy2.so"
ln -s "$ROOT/build/lib/libsealkit.so" "$WORK/bin/libsealkit.so"
cp "$CA" "$WORK/bin/cacert.pem"

echo "== writing a private profile for alice ($WORK/home/.zovafy/)"
echo "alice-secret" | build/lib/zovafy_make_profile --home "$WORK/home" --server "$SERVER" \
  --provider-data tests/keys/provider_data_2.txt --user alice --password - --ca "$CA"

# The client's view of the run: its HOME, its SDK, and the operator's
# services (provider list, lookup, ads, update feed) at the local provider.
sandbox=()
if [ "$cli" = 0 ] && [ "$(id -u)" = 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX+set}" ]; then
  echo "== running as root: the reader's web engine runs without its sandbox in this trial run"
  echo "   (QTWEBENGINE_DISABLE_SANDBOX=1); run the script as an ordinary user to keep the sandbox"
  sandbox=(QTWEBENGINE_DISABLE_SANDBOX=1)
fi
client() {
  env HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" LD_LIBRARY_PATH="$WORK/bin" \
    ZF_PROVIDER_LIST_URL="https://providers.localhost:$PORT/providerlist.json" \
    ZF_UPDATE_FEED_URL="https://update.localhost:$PORT/update.json" \
    ZF_LOOKUP_URL_PATTERN="https://lookup{N}.localhost:$PORT/" \
    ZF_ADS_URL="https://ads.localhost:$PORT/" \
    "${sandbox[@]}" "$@"
}

if [ "$cli" = 0 ] && [ "$open_reader" = 0 ]; then
  echo "== starting zovafy_client against $SERVER (the provider stops when it ends)"
  client "$WORK/bin/zovafy_client"
  exit 0
fi

echo "== creating a message from sample files (-M)"
S="$WORK/samples"
cat > "$S/body.htm" <<'EOF'
<html><head><meta http-equiv="content-type" content="text/html; charset=UTF-8"></head>
<body><p>Hello Alice,</p><p>here are the figures of the quarter.</p></body></html>
EOF
printf 'Quarter;Amount\nQ1;1200\nQ2;1350\n' > "$S/Figures Q1-Q2.csv"
printf 'Grüße aus dem Testlauf.\n' > "$S/Grüße.txt"
head -c 65536 /dev/urandom > "$S/random.bin"
client env -u DISPLAY -u WAYLAND_DISPLAY "$WORK/bin/zovafy_client" -M -o "$WORK/messages/sample_#id.zgf" \
  -i "$S/body.htm" -s "Sample message" -r "alice@example.localhost" -d 7 \
  "$S/Figures Q1-Q2.csv" "$S/Grüße.txt" "$S/random.bin"
MESSAGE=$(find "$WORK/messages" -name 'sample_*.zgf' | head -n 1)
if [ -z "$MESSAGE" ]; then
  echo "no message was created; see the messages above" >&2
  exit 1
fi
echo "message file: $MESSAGE"

if [ "$open_reader" = 1 ]; then
  echo "== opening it in the reader window (-D; the provider stops when the window closes)"
  client "$WORK/bin/zovafy_client" -D -i "$MESSAGE"
  exit 0
fi

echo "== extracting it (-E)"
client env -u DISPLAY -u WAYLAND_DISPLAY "$WORK/bin/zovafy_client" -E -i "$MESSAGE" -o "$WORK/extracted"
if [ ! -f "$WORK/extracted/_r_Subject.asc" ]; then
  echo "nothing was extracted; see the messages above" >&2
  exit 1
fi
for f in "Figures Q1-Q2.csv" "Grüße.txt" "random.bin"; do
  cmp -s "$S/$f" "$WORK/extracted/$f" || { echo "the extracted $f differs from the sample" >&2; exit 1; }
done
echo "== extracted files in $WORK/extracted:"
ls -l "$WORK/extracted"

# The ids -M put into the file name ("sample_<id>.zgf", several joined by "_").
IDS=$(basename "$MESSAGE" .zgf)
IDS=${IDS#sample_}
echo "== asking the provider for the state of transaction $IDS (-R)"
client env -u DISPLAY -u WAYLAND_DISPLAY "$WORK/bin/zovafy_client" -R -i "$IDS" -o "$WORK/states.json"
if [ ! -f "$WORK/states.json" ]; then
  echo "no transaction state was written; see the messages above" >&2
  exit 1
fi
echo "$WORK/states.json:"
tail -c +4 "$WORK/states.json"
echo
