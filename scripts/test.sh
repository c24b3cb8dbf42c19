#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test;
# then the same tests under the address and undefined-behaviour sanitizers,
# and each fuzz target for a bounded time. `--quick` stops after the first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

# Runs a ctest stage, keeping its output for the totals at the end.
stage() { "$@" 2>&1 | tee -a "$log"; }

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
stage bash -c "cd '${KYT_BUILD_DIR:-$root/build}' && ctest --output-on-failure -j 2 --timeout 300"
if [ "${1:-}" != "--quick" ]; then
  stage "$root/scripts/sanitize.sh"
  KYT_FUZZ_SECONDS="${KYT_FUZZ_SECONDS:-45}" "$root/scripts/fuzz.sh"
fi

# ctest's own lines: "100% tests passed, 0 tests failed out of 355".
total=0
failed=0
while read -r f n; do
  total=$((total + n))
  failed=$((failed + f))
done < <(sed -n 's/.* \([0-9][0-9]*\) tests failed out of \([0-9][0-9]*\).*/\1 \2/p' "$log")
echo
echo "tests: $((total - failed)) passed, $failed failed"
