#!/usr/bin/env bash
# Builds the Windows edition (scripts/build-windows.sh) and runs its tests
# under wine, in a wine prefix of this run's own (<build-win>/wineprefix,
# made anew each run and shared by all its tests), with a virtual display
# for the window. Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KYT_WIN_BUILD_DIR:-$root/build-win}"
"$root/scripts/build-windows.sh"

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG="${WINEDEBUG:--all}"
# No offer to install Mono or Gecko: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
start=$(date +%s)
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One wine server for the whole run, so that each test starts fast. Its
# output goes nowhere: it would otherwise hold the caller's pipes open.
wineserver -p >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >/dev/null 2>&1 </dev/null
echo "test-windows.sh: wine prefix ready in $(( $(date +%s) - start )) s"

cd "$build"
ctest --output-on-failure -j "${KYT_JOBS:-2}" --timeout 300 "$@"
