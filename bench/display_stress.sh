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
# "... cannot be opened" while the Xvfb runs is a false refusal; a start
# that ends with SIGABRT (Qt's end when it cannot open the display) before
# it is ended is an abort, with the module mapped or not. SILENT=N (default 5) starts more against the
# same Xvfb stopped (SIGSTOP), under the load and then without it: each
# must be refused, and how long that takes is shown. Everything the script
# started ends with it.
#
# FRESH=1 starts each client on a fresh Xvfb of its own instead, with the
# server's default reset (no -noreset) and nothing connected to it before:
# the start's own display check is its first client, and the server resets
# when that leaves. The Xvfb is taken as started once it says it is ready
# (-displayfd; nothing connects to find out), and it ends with the start.
# The SILENT starts still go to the one shared Xvfb. XNICE=N (default 0)
# runs the fresh Xvfbs at that nice level: a server that gets a core late
# takes the check's leaving late, as on a machine busier than the loops make
# it, and Qt's connection meets the reset more often.
set -eu

STARTS=${1:-150}
BUILD=${2:-build}
LOAD=${LOAD:-6}
PARALLEL=${PARALLEL:-1}
HOLD=${HOLD:-2}
SILENT=${SILENT:-5}
FRESH=${FRESH:-0}
XNICE=${XNICE:-0}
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
    [ -f "$file" ] || continue
    # A fresh Xvfb ends as usual, so its lock and socket go with it.
    case $file in */xvfb-*) kill "$(cat "$file")" 2>/dev/null || true ;; *) kill -KILL "$(cat "$file")" 2>/dev/null || true ;; esac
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

# one_start TAG [NUMBER]: one start on display :NUMBER (default :N); prints
# "OUTCOME SECONDS LOAD RUNNABLE", OUTCOME one of answered, refused, failed
# (answered, then ended on its own), aborted (ended by SIGABRT) or other;
# SECONDS from the start to the module mapped or to the end.
one_start() {
  local tag=$1 display=${2:-$N} begin end pid status outcome=other err="$WORK/err.$1" load running
  load=$(load1)
  running=$(runnable)
  begin=$EPOCHREALTIME
  DISPLAY=":$display" HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" QT_QPA_PLATFORM=xcb \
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
  status=0
  wait "$pid" 2>/dev/null || status=$?
  rm -f "$WORK/pids/$tag"
  if [ "$status" = $((128 + 6)) ]; then outcome=aborted; fi
  if [ "$outcome" = other ] && grep -q "cannot be opened" "$err"; then outcome=refused; fi
  if [ "$outcome" = other ] || [ "$outcome" = failed ] || [ "$outcome" = aborted ]; then
    sed "s/^/  $outcome: /" "$err" >&2
  fi
  awk -v o="$outcome" -v b="$begin" -v e="$end" -v l="$load" -v r="$running" \
    'BEGIN { printf "%s %.2f %s %s\n", o, e - b, l, r }'
}

# fresh_start TAG BASE: one start on an Xvfb started for it, with a display
# number from BASE on (each worker has its own hundred) and a cookie in the
# worker's own authority file.
fresh_start() {
  local tag=$1 n=$2 xvfb ready="$WORK/ready.$1" i
  for ((i = 0; i < 100; i++, n++)); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    xauth -f "$XAUTHORITY" add ":$n" . "$(mcookie)" 2>/dev/null
    : >"$ready"
    nice -n "$XNICE" Xvfb ":$n" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -auth "$XAUTHORITY" \
      3>"$ready" >"$WORK/xvfb.$tag.log" 2>&1 &
    xvfb=$!
    echo "$xvfb" >"$WORK/pids/xvfb-$tag"
    # Ready once it wrote its number; another server may have taken it.
    while kill -0 "$xvfb" 2>/dev/null && [ "$(wc -l <"$ready")" = 0 ]; do sleep 0.02; done
    [ "$(wc -l <"$ready")" = 0 ] || break
    wait "$xvfb" 2>/dev/null || true
    xvfb=
  done
  [ -n "$xvfb" ] || { echo "no Xvfb for $tag" >&2; cat "$WORK/xvfb.$tag.log" >&2; return 1; }
  one_start "$tag" "$n"
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$WORK/pids/xvfb-$tag" "$ready" "$WORK/xvfb.$tag.log"
}

# worker ID COUNT: COUNT starts one after the other.
worker() {
  local i
  if [ "$FRESH" = 1 ]; then
    export XAUTHORITY="$WORK/xauthority.$1"
    for ((i = 0; i < $2; i++)); do fresh_start "$1-$i" $((200 + 100 * $1)); done >"$WORK/results.$1"
    return
  fi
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
      printf "  answered %d (the slowest after %.2f s), refused %d, failed later %d, aborted %d, other %d\n",
        count["answered"], amax, count["refused"], count["failed"], count["aborted"], count["other"]
      if (nr > 0) { printf "  refused after (s):"; for (i = 1; i <= nr; i++) printf " %s", r[i]; printf "\n" }
    }'
}

if [ "$FRESH" = 1 ]; then
  echo "a fresh Xvfb for each start (nice $XNICE), $(nproc) cores, $LOAD busy loops per core, $STARTS starts," \
    "$PARALLEL at once, hold ${HOLD}s"
else
  echo "Xvfb :$N, $(nproc) cores, $LOAD busy loops per core, $STARTS starts, $PARALLEL at once, hold ${HOLD}s"
fi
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
summary "$([ "$FRESH" = 1 ] && echo "fresh displays" || echo "working display")" "$WORK"/results.*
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
