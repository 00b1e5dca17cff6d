#!/usr/bin/env bash
# Window starts on a virtual X display that answers, while the machine is
# busy: how often a start takes the display for one that cannot be opened.
#
#   bench/display_stress.sh [STARTS] [BUILD_DIR]     (from the repository root)
#
# Starts an Xvfb of its own (with an authority file, as xvfb-run does), puts
# LOAD busy loops per core on the machine (default 6), waits until the
# one-minute load average is near that, then runs `zovafy_client -C` (the
# configuration dialog) STARTS times (default 150), PARALLEL at once
# (default 1). A start counts as answered once the window module is mapped
# into the process (it loads only when the display answered); HOLD seconds
# later (default 2: Qt opens the display and the dialog) it is ended, and
# one that ended by then on its own failed later. A start that ends saying
# "... cannot be opened" while the Xvfb runs is a false refusal. SILENT=N
# (default 5) starts more against the same Xvfb stopped (SIGSTOP), under
# the load and then without it: each must be refused, and how long that
# takes is shown. Everything the script started ends with it.
set -eu

STARTS=${1:-150}
BUILD=${2:-build}
LOAD=${LOAD:-6}
PARALLEL=${PARALLEL:-1}
HOLD=${HOLD:-2}
SILENT=${SILENT:-5}
case $BUILD in /*) ;; *) BUILD="$(pwd)/$BUILD" ;; esac
CLIENT="$BUILD/lib/zovafy_client"
[ -x "$CLIENT" ] || { echo "no $CLIENT: build first" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/display-stress-XXXXXX")
mkdir -p "$WORK/home" "$WORK/run" "$WORK/pids"
chmod 700 "$WORK/run"
LOADERS=()
WORKERS=()
XVFB=
cleanup() {
  for pid in "${WORKERS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for file in "$WORK"/pids/*; do
    [ -f "$file" ] && kill -KILL "$(cat "$file")" 2>/dev/null || true
  done
  for pid in "${LOADERS[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$XVFB" ]; then
    kill -CONT "$XVFB" 2>/dev/null || true
    kill "$XVFB" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The display: a free number, a cookie for it, an Xvfb that reads it.
N=70
while [ -e "/tmp/.X$N-lock" ] || [ -e "/tmp/.X11-unix/X$N" ]; do N=$((N + 1)); done
export XAUTHORITY="$WORK/xauthority"
xauth -f "$XAUTHORITY" add ":$N" . "$(mcookie)" 2>/dev/null
Xvfb ":$N" -screen 0 1280x1024x24 -nolisten tcp -auth "$XAUTHORITY" >"$WORK/xvfb.log" 2>&1 &
XVFB=$!
# Its socket is there once it listens.
for _ in $(seq 100); do
  [ -S "/tmp/.X11-unix/X$N" ] && break
  sleep 0.1
done
[ -S "/tmp/.X11-unix/X$N" ] || { echo "Xvfb :$N did not start" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }

load1() { cut -d' ' -f1 /proc/loadavg; }
# Tasks running or waiting for a core just now.
runnable() { cut -d' ' -f4 /proc/loadavg | cut -d/ -f1; }
start_load() {
  local target=$(($(nproc) * LOAD)) i waited=0
  for ((i = 0; i < target; i++)); do
    (while :; do :; done) &
    LOADERS+=($!)
  done
  # The one-minute average needs a while to follow.
  while [ "$waited" -lt 180 ] && awk -v l="$(load1)" -v t="$target" 'BEGIN { exit !(l < 0.85 * t) }'; do
    sleep 5
    waited=$((waited + 5))
  done
}
stop_load() {
  [ "${#LOADERS[@]}" -gt 0 ] || return 0
  for pid in "${LOADERS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${LOADERS[@]}" 2>/dev/null || true
  LOADERS=()
}
ended() { ! kill -0 "$1" 2>/dev/null || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]; }

# One start; prints "OUTCOME SECONDS LOAD RUNNABLE", OUTCOME one of
# answered, refused, failed (answered, then ended on its own) or other;
# SECONDS from the start to the module mapped or to the end.
one_start() {
  local tag=$1 begin end pid outcome=other err="$WORK/err.$1" load running
  load=$(load1)
  running=$(runnable)
  begin=$EPOCHREALTIME
  DISPLAY=":$N" HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" QT_QPA_PLATFORM=xcb \
    "$CLIENT" -C >/dev/null 2>"$err" &
  pid=$!
  echo "$pid" >"$WORK/pids/$tag"
  while :; do
    if [[ $(cat "/proc/$pid/maps" 2>/dev/null) == *libzovafy_client_windows* ]]; then
      end=$EPOCHREALTIME
      outcome=answered
      sleep "$HOLD"
      if ended "$pid"; then outcome=failed; fi
      kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    if ended "$pid"; then
      end=$EPOCHREALTIME
      break
    fi
    sleep 0.01
  done
  wait "$pid" 2>/dev/null || true
  rm -f "$WORK/pids/$tag"
  if [ "$outcome" = other ] && grep -q "cannot be opened" "$err"; then outcome=refused; fi
  if [ "$outcome" = other ] || [ "$outcome" = failed ]; then sed "s/^/  $outcome: /" "$err" >&2; fi
  awk -v o="$outcome" -v b="$begin" -v e="$end" -v l="$load" -v r="$running" \
    'BEGIN { printf "%s %.2f %s %s\n", o, e - b, l, r }'
}

# worker ID COUNT: COUNT starts one after the other.
worker() {
  local i
  for ((i = 0; i < $2; i++)); do one_start "$1-$i"; done >"$WORK/results.$1"
}

# summary NAME FILES...
summary() {
  local name=$1
  shift
  cat "$@" | awk -v name="$name" '
    { n++; count[$1]++; l += $3; if (n == 1 || $3 < lmin) lmin = $3; if ($3 > lmax) lmax = $3; run += $4
      if ($1 == "answered" && $2 > amax) amax = $2
      if ($1 == "refused") r[++nr] = $2 }
    END {
      printf "%s: %d starts, load average %.1f (%.1f to %.1f), %.0f tasks runnable\n", name, n, l / n, lmin, lmax,
        run / n
      printf "  answered %d (the slowest after %.2f s), refused %d, failed later %d, other %d\n",
        count["answered"], amax, count["refused"], count["failed"], count["other"]
      if (nr > 0) { printf "  refused after (s):"; for (i = 1; i <= nr; i++) printf " %s", r[i]; printf "\n" }
    }'
}

echo "Xvfb :$N, $(nproc) cores, $LOAD busy loops per core, $STARTS starts, $PARALLEL at once, hold ${HOLD}s"
start_load
echo "load average before the starts: $(load1)"
per=$(((STARTS + PARALLEL - 1) / PARALLEL))
left=$STARTS
for ((w = 0; w < PARALLEL && left > 0; w++)); do
  count=$((left < per ? left : per))
  left=$((left - count))
  worker "$w" "$count" &
  WORKERS+=($!)
done
wait "${WORKERS[@]}" || true
WORKERS=()
summary "working display" "$WORK"/results.*
kill -0 "$XVFB" 2>/dev/null || { echo "the Xvfb has gone" >&2; exit 1; }

if [ "$SILENT" -gt 0 ]; then
  kill -STOP "$XVFB"
  for ((i = 0; i < SILENT; i++)); do one_start "silent-load-$i"; done >"$WORK/silent.load"
  summary "stopped display, under the load" "$WORK/silent.load"
  stop_load
  for ((i = 0; i < SILENT; i++)); do one_start "silent-idle-$i"; done >"$WORK/silent.idle"
  summary "stopped display, without it" "$WORK/silent.idle"
  kill -CONT "$XVFB"
fi
