#!/usr/bin/env bash
# Builds the programs and the tests with the address and undefined-behaviour
# sanitizers (no desktop window unless KYT_SANITIZE_GUI=1) into build-asan/
# (or $KYT_ASAN_DIR) and runs the unit, command-line, Qt and end-to-end tests
# there. Any sanitizer report fails the run. Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KYT_ASAN_DIR:-$root/build-asan}"
jobs="${KYT_JOBS:-2}"
gui=OFF
if [[ "${KYT_SANITIZE_GUI:-0}" == 1 ]]; then gui=ON; fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKYT_SANITIZE=ON -DKYT_BUILD_GUI="$gui" -DKYT_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"

# Stop at the first report and make it fail the test that caused it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Qt's own libraries are not instrumented; what they leak at exit is theirs.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}"
export QT_QPA_PLATFORM=offscreen

cd "$build"
start=$(date +%s)
ctest --output-on-failure -j "$jobs" --timeout 300 "$@"
echo "sanitize.sh: all tests clean under address and undefined-behaviour sanitizers in $(( $(date +%s) - start )) s"
