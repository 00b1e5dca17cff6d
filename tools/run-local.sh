#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the client and the SDK, starts the
# local test provider (tests/provider) and a mail server on loopback (the
# tests' own, tests/support/servers/smtp_server.py, with STARTTLS on the
# provider's test certificate) and runs the client against them with a
# private profile for the provider's user "alice" that sends through that
# mail server:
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
# in home/.zovafy/, and the XDG folders, caches included), run/, provider/,
# mail/ (the mails the mail server received, msg-N.eml, listed at the end),
# samples/, messages/, extracted/, states.json and client (the program with
# the run's environment and, where a shell has none, its display, for a
# second terminal). The provider and the mail server stay up until every
# zovafy_client of the run has ended (a reply from the reader starts another
# one, which outlives the reader), then stop with the script; nothing
# outside the repository is touched except the packages.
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
cmake --build build -j "$(nproc)" --target zovafy_client zovafy_pac_helper zovafy_folder_guard zovafy2 sealkit zovafy_make_profile

PYTHON=/usr/bin/python3
WORK="$ROOT/build/local-run"
PROVIDER="$WORK/provider"
MAIL="$WORK/mail"
smtp_pid=
stop_provider() { "$PYTHON" tests/provider/fixture.py stop "$PROVIDER" >/dev/null 2>&1 || true; }
stop_servers() {
  if [ -n "$smtp_pid" ]; then
    kill "$smtp_pid" 2>/dev/null || true
    wait "$smtp_pid" 2>/dev/null || true
  fi
  stop_provider
}
# The mail server of an earlier run ended with that run's script.
if [ -d "$WORK" ]; then
  stop_provider
  rm -rf "$WORK"
fi
mkdir -p "$WORK"/{bin,home,run,samples,messages,extracted,mail}
chmod 700 "$WORK" "$WORK/home" "$WORK/run" "$WORK/mail"
trap stop_servers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The servers' compiled Python stays in the run's folder too.
export PYTHONPYCACHEPREFIX="$WORK/home/.cache/python"

echo "== starting the local test provider"
"$PYTHON" tests/provider/fixture.py start "$PROVIDER" --keys "$ROOT/tests/keys" --idle 1800
PORT=$("$PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["ports"]["main"])' "$PROVIDER/ready.json")
SERVER="https://127.0.0.1:$PORT"
CA="$PROVIDER/certs/ca.pem"

echo "== starting the trial's mail server on 127.0.0.1 (mails go to $MAIL/)"
"$PYTHON" tests/support/servers/smtp_server.py --ready "$WORK/mail-server.json" --store "$MAIL" \
  --certs "$PROVIDER/certs" --listen mail=starttls &
smtp_pid=$!
for _ in $(seq 300); do
  [ -f "$WORK/mail-server.json" ] && break
  kill -0 "$smtp_pid" 2>/dev/null || { echo "the mail server did not start; see the messages above" >&2; exit 1; }
  sleep 0.1
done
[ -f "$WORK/mail-server.json" ] || { echo "the mail server did not get ready" >&2; exit 1; }
SMTP_PORT=$("$PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["mail"])' "$WORK/mail-server.json")

# The program beside the SDK it loads, its PAC evaluator and its folders'
# guard, trusting the provider's test CA (cacert.pem in the program's
# folder) and nothing else changed.
cp build/lib/zovafy_client build/lib/libzovafy_client_windows.so build/lib/zovafy_pac_helper \
  build/lib/zovafy_folder_guard "$WORK/bin/"
ln -s "$ROOT/build/lib/libzovafy2.so" "$WORK/bin/libzovafy2.so"
ln -s "$ROOT/build/lib/libsealkit.so" "$WORK/bin/libsealkit.so"
cp "$CA" "$WORK/bin/cacert.pem"

echo "== writing a private profile for alice ($WORK/home/.zovafy/, mail through 127.0.0.1:$SMTP_PORT)"
echo "alice-secret" | build/lib/zovafy_make_profile --home "$WORK/home" --server "$SERVER" \
  --provider-data tests/keys/provider_data_2.txt --user alice --password - --ca "$CA" \
  --smtp-server "127.0.0.1:$SMTP_PORT" --sender-address alice@example.localhost

# The client's view of the run: its HOME and XDG folders (caches such as
# the GL shader cache and the web engine's stay in the run's folder), its
# SDK, and the operator's services (provider list, lookup, ads, update feed)
# at the local provider.
sandbox=()
if [ "$cli" = 0 ] && [ "$(id -u)" = 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX+set}" ]; then
  echo "== running as root: the reader's web engine runs without its sandbox in this trial run"
  echo "   (QTWEBENGINE_DISABLE_SANDBOX=1); run the script as an ordinary user to keep the sandbox"
  sandbox=(QTWEBENGINE_DISABLE_SANDBOX=1)
fi
run_env=(HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" LD_LIBRARY_PATH="$WORK/bin"
  XDG_CACHE_HOME="$WORK/home/.cache" XDG_CONFIG_HOME="$WORK/home/.config"
  XDG_DATA_HOME="$WORK/home/.local/share" XDG_STATE_HOME="$WORK/home/.local/state"
  ZF_PROVIDER_LIST_URL="https://providers.localhost:$PORT/providerlist.json"
  ZF_UPDATE_FEED_URL="https://update.localhost:$PORT/update.json"
  ZF_LOOKUP_URL_PATTERN="https://lookup{N}.localhost:$PORT/"
  ZF_ADS_URL="https://ads.localhost:$PORT/"
  "${sandbox[@]}")
client() { env "${run_env[@]}" "$@"; }
# The same from a second terminal while the servers are up (to open a mail's
# message in the reader): build/local-run/client [options]. A shell without
# a display of its own gets the run's, as the run saw it (under xvfb-run its
# server and authority file, which last as long as the run).
write_client_script() {
  local name
  {
    echo '#!/usr/bin/env bash'
    if [ "$display" = 1 ]; then
      echo 'if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then'
      for name in DISPLAY WAYLAND_DISPLAY XAUTHORITY; do
        if [ -n "${!name:-}" ]; then printf '  export %s=%q\n' "$name" "${!name}"; fi
      done
      echo 'fi'
    fi
    printf 'exec env'
    printf ' %q' "${run_env[@]}" "$WORK/bin/zovafy_client"
    echo ' "$@"'
  } > "$WORK/client"
  chmod 700 "$WORK/client"
}
write_client_script

# The processes running this run's program: the one the script started and
# those started from it (the reader's reply) or by build/local-run/client,
# whatever their parent now. The shell tests for the same file itself: a
# readlink started per process takes seconds a pass where starting programs
# is slow.
PROGRAM="$WORK/bin/zovafy_client"
run_clients() {
  local p
  for p in /proc/[0-9]*; do
    if [ "$p/exe" -ef "$PROGRAM" ]; then echo "${p#/proc/}"; fi
  done
}
wait_for_clients() {
  local pids said=0
  while pids=$(run_clients) && [ -n "$pids" ]; do
    if [ "$said" = 0 ]; then
      echo "== waiting for the clients this run started to end (process" $pids")"
      said=1
    fi
    sleep 1
  done
}
list_mail() {
  echo "== mails the trial's mail server received ($MAIL/):"
  "$PYTHON" - "$MAIL" <<'EOF'
import email, email.policy, json, os, re, sys
folder = sys.argv[1]
names = sorted((n for n in os.listdir(folder) if re.fullmatch(r"msg-\d+\.eml", n)), key=lambda n: int(n[4:-4]))
for name in names:
    with open(os.path.join(folder, name), "rb") as f:
        mail = email.message_from_binary_file(f, policy=email.policy.default)
    with open(os.path.join(folder, name[:-4] + ".json")) as f:
        envelope = json.load(f)
    files = [part.get_filename() for part in mail.iter_attachments() if part.get_filename()]
    print("   %s: from %s to %s, subject \"%s\"%s" % (name, envelope["mail_from"], ", ".join(envelope["rcpt_tos"]),
          mail["Subject"], "; attached: " + ", ".join(files) if files else ""))
if not names:
    print("   none")
EOF
}

if [ "$cli" = 0 ] && [ "$open_reader" = 0 ]; then
  echo "== starting zovafy_client against $SERVER (the servers stop when every client of the run has ended)"
  # However it ends, the clients it started may still need the servers.
  client "$WORK/bin/zovafy_client" || true
  wait_for_clients
  list_mail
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
  echo "== opening it in the reader window (-D; the servers stop when every client of the run has ended,"
  echo "   a reply's compose window too)"
  client "$WORK/bin/zovafy_client" -D -i "$MESSAGE" || true
  wait_for_clients
  list_mail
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
list_mail
