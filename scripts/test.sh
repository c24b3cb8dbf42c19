#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test;
# then the same tests under the address and undefined-behaviour sanitizers,
# and each fuzz target for a bounded time. `--quick` stops after the first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
(cd "${KYT_BUILD_DIR:-$root/build}" && ctest --output-on-failure -j 2 --timeout 300)
[ "${1:-}" = "--quick" ] && exit 0
"$root/scripts/sanitize.sh"
KYT_FUZZ_SECONDS="${KYT_FUZZ_SECONDS:-45}" "$root/scripts/fuzz.sh"
