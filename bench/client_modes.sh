#!/bin/sh
# zovafy_client -M then -E of a large attachment against the SDK's own
# compose and open benchmarks (compose_bench, open_bench) on the same file,
# in the same run, against the local test provider.
#
#   bench/client_modes.sh [BUILD_DIR]      (from the repository root)
#
# SIZE_MB (default 100) sets the attachment size, RUNS (default 5) the
# number of rounds; each round runs every side once, in turn. The attachment is Base64 text of random bytes
# (as in compose_bench.sh). Every side is timed as a whole process: start,
# login, the work, the end. Create: the client's -M (alice to erika and
# herself) against compose_bench (alice to bob). Extract: the client's -E of
# that message as alice (the body, five header files and the attachment)
# against open_bench on the same file as erika (open and extract the
# attachment). Reports the median times, the SDK's own time of its calls,
# the median peak resident memory and what the client adds. Target: 10% or
# less.
set -eu

BUILD=${1:-build}
SIZE_MB=${SIZE_MB:-100}
RUNS=${RUNS:-5}
PYTHON=/usr/bin/python3
ROOT=$(pwd)

cmake --build "$BUILD" --target compose_bench open_bench zovafy2 sealkit zovafy_client zovafy_make_profile >/dev/null

. "$ROOT/bench/bench_provider.sh"
bench_work client-modes-bench
mkdir -p "$WORK/bin" "$WORK/run" "$WORK/out"
chmod 700 "$WORK/run"
bench_start_provider 600

# The client as installed: beside the SDK, trusting the provider's CA.
cp "$BUILD/lib/zovafy_client" "$BUILD/lib/libzovafy_client_windows.so" "$WORK/bin/"
ln -s "$ROOT/$BUILD/lib/libzovafy2.so" "$WORK/bin/libzovafy2.so"
ln -s "$ROOT/$BUILD/lib/libsealkit.so" "$WORK/bin/libsealkit.so"
cp "$CA" "$WORK/bin/cacert.pem"
echo alice-secret | "$BUILD/lib/zovafy_make_profile" --home "$HOME" --server "https://localhost:$PORT" \
  --provider-data "$ROOT/tests/keys/provider_data_2.txt" --user alice --password - --ca "$CA" >/dev/null
# The client's run as one program for time(1).
cat > "$WORK/client" <<EOF
#!/bin/sh
exec env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$WORK/run" LD_LIBRARY_PATH="$WORK/bin" \
  "$WORK/bin/zovafy_client" "\$@" 2>>"$WORK/client.err"
EOF
chmod +x "$WORK/client"

ATTACHMENT="$WORK/attachment.txt"
head -c $((SIZE_MB * 1024 * 1024 * 3 / 4)) /dev/urandom | base64 -w 76 > "$ATTACHMENT"
printf 'Benchmark\n' > "$WORK/body.txt"
cat "$ATTACHMENT" > /dev/null  # every side starts from the page cache

echo "attachment: $(stat -c %s "$ATTACHMENT") bytes, $RUNS rounds"
sdk_compose() {
  /usr/bin/time -f "%e %M" -o "$WORK/sdk_compose.$i" env LD_LIBRARY_PATH="$BUILD/lib" \
    "$BUILD/bench/compose_bench" "$WORK/provider" "$ROOT/tests/keys" "$ATTACHMENT" "$WORK/sdk.zgf" \
    > "$WORK/sdk_compose_inner.$i"
  rm -f "$WORK/sdk.zgf"
}
client_create() {
  rm -f "$WORK"/m_*.zgf
  /usr/bin/time -f "%e %M" -o "$WORK/client_create.$i" "$WORK/client" -M -o "$WORK/m_#id.zgf" -i "$WORK/body.txt" \
    -s Benchmark -r "erika@example.localhost, alice@example.localhost" -d 1 "$ATTACHMENT"
  MESSAGE=$(ls "$WORK"/m_*.zgf 2>/dev/null | head -n 1)
  [ -n "$MESSAGE" ] || { echo "the client created no message:"; cat "$WORK/client.err"; exit 1; }
  cat "$MESSAGE" > /dev/null
}
sdk_open() {
  /usr/bin/time -f "%e %M" -o "$WORK/sdk_open.$i" env LD_LIBRARY_PATH="$BUILD/lib" \
    "$BUILD/bench/open_bench" open "$WORK/provider" "$ROOT/tests/keys" "$MESSAGE" "$WORK/sdk.out" \
    > "$WORK/sdk_open_inner.$i"
  cmp -s "$WORK/sdk.out" "$ATTACHMENT" || { echo "open_bench extracted something else"; exit 1; }
  rm -f "$WORK/sdk.out"
}
client_extract() {
  rm -rf "$WORK/out" && mkdir "$WORK/out"
  /usr/bin/time -f "%e %M" -o "$WORK/client_extract.$i" "$WORK/client" -E -i "$MESSAGE" -o "$WORK/out"
  cmp -s "$WORK/out/attachment.txt" "$ATTACHMENT" || { echo "the client extracted something else:"; cat "$WORK/client.err"; exit 1; }
}

# Every round runs each side once; odd rounds run the client first.
i=0
while [ "$i" -lt "$RUNS" ]; do
  if [ $((i % 2)) -eq 0 ]; then
    sdk_compose; client_create; sdk_open; client_extract
  else
    client_create; sdk_compose; client_extract; sdk_open
  fi
  i=$((i + 1))
done

median() { sort -n | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : 0 }'; }
# time(1)'s "seconds peakKB" of each round -> "median_seconds median_peakKB"
medians() {
  echo "$(cat "$WORK"/"$1".* | awk '{ print $1 }' | median) $(cat "$WORK"/"$1".* | awk '{ print $2 }' | median)"
}
inner() { cat "$WORK"/"$1".* | awk -v k="$2" '$1 == k { print $2 }' | median; }
read SC_T SC_M <<EOF
$(medians sdk_compose)
EOF
read CC_T CC_M <<EOF
$(medians client_create)
EOF
read SO_T SO_M <<EOF
$(medians sdk_open)
EOF
read CE_T CE_M <<EOF
$(medians client_extract)
EOF
SC_IN=$(inner sdk_compose_inner compose_seconds)
SO_OPEN=$(inner sdk_open_inner open_seconds)
SO_EXTRACT=$(inner sdk_open_inner extract_seconds)
echo "compose_bench (process):   median ${SC_T} s (compose call ${SC_IN} s), peak ${SC_M} KB"
echo "zovafy_client -M:          median ${CC_T} s, peak ${CC_M} KB"
echo "open_bench open (process): median ${SO_T} s (open ${SO_OPEN} s + extract ${SO_EXTRACT} s), peak ${SO_M} KB"
echo "zovafy_client -E:          median ${CE_T} s, peak ${CE_M} KB"
awk -v sc="$SC_T" -v cc="$CC_T" -v so="$SO_T" -v ce="$CE_T" 'BEGIN {
  printf "client adds: create %+.1f%%, extract %+.1f%%, both %+.1f%% (target 10%% or less)\n",
    (cc / sc - 1) * 100, (ce / so - 1) * 100, ((cc + ce) / (sc + so) - 1) * 100 }'
