# Sourced by the benchmarks that need the test provider: a private work
# folder with its own HOME, and the provider on loopback, both gone when the
# script ends. Needs ROOT and PYTHON; a script with more to end defines
# bench_extra_cleanup.

# bench_work PREFIX: makes WORK and HOME.
bench_work() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
  trap bench_cleanup EXIT INT TERM
  export HOME="$WORK/home"
  mkdir -p "$HOME"
}

bench_cleanup() {
  "$PYTHON" "$ROOT/tests/provider/fixture.py" stop "$WORK/provider" >/dev/null 2>&1 || true
  if command -v bench_extra_cleanup >/dev/null 2>&1; then bench_extra_cleanup; fi
  rm -rf "$WORK"
}

# bench_start_provider IDLE_SECONDS [OPTIONS...]: starts it in WORK with
# those provider options; sets PORT and CA.
bench_start_provider() {
  idle=$1
  shift
  "$PYTHON" "$ROOT/tests/provider/fixture.py" start "$WORK/provider" --keys "$ROOT/tests/keys" --idle "$idle" "$@" \
    >/dev/null
  PORT=$("$PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["ports"]["main"])' \
    "$WORK/provider/ready.json")
  CA="$WORK/provider/certs/ca.pem"
}
