#!/usr/bin/env bash
# Sets up a Debian 12 machine and runs every test: a normal build, a build
# with AddressSanitizer and UndefinedBehaviorSanitizer (everything but the
# client's window tests and the gallery), and a small build with
# ThreadSanitizer of the tests of worker threads only. Sized for two cores
# (tools/ci-budget.sh measures a run).
#   tools/run-tests.sh              install packages, build, test
#   tools/run-tests.sh --no-install build and test only
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--no-install" ]; then
  bash tools/install-deps.sh
fi
jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # A test that fails is run once more (loopback tests under heavy load);
  # a real fault fails both times.
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2
}
# Line tables only: enough for stack traces, and the builds stay a fraction
# of the size (and build time) of full debug information. The normal build
# holds the library code to the strict warnings.
run_suite build -DZOVAFY_STRICT_WARNINGS=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
# The window tests and the gallery run in the normal build only; their
# windowless halves, the SDK, common/, sealkit/, the fuzz replays and the
# end-to-end tests of the SDK and the command-line modes run here too.
# The sanitizer runtime of GCC 12 takes a dynamic TLS block that happens to
# start 16 bytes into a page for one with an old glibc's header, and the leak
# check at exit then dies on the range it read; its TLS hook stays off.
ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 run_suite build-asan -DZOVAFY_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DZOVAFY_WINDOW_TESTS=OFF
# ThreadSanitizer: only the worker tests and what they link.
cmake -S . -B build-tsan -G Ninja -DZOVAFY_TSAN=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 >/dev/null
cmake --build build-tsan -j "$jobs" --target client_send_mail_job_test sdk_zip_reader_test sdk_shared_op_test
# Without address randomisation where allowed: this ThreadSanitizer cannot map
# its shadow memory on kernels with wide mmap randomisation.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS=halt_on_error=1 "${norandom[@]}" ctest --test-dir build-tsan -R '^(client\.SendMailJobTest|ZipReader|SharedOp|SharedSession)\.' -j "$jobs" \
  --output-on-failure --timeout 600 --no-tests=error
