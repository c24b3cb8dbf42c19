#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test;
# then runs them again as an ordinary user, the real USB serial stack's
# cases in a virtual machine, packs the
# build into a Debian package and tests it installed, runs the
# same tests under the address and undefined-behaviour sanitizers, the
# Windows edition's tests under wine, its zip and installer, and each fuzz
# target for a bounded time. `--quick` stops after the first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
log="$(mktemp)"
trap 'rm -f "$log" "$log.deb" "$log.win"' EXIT

# Runs a ctest stage, keeping its output for the totals at the end.
stage() { "$@" 2>&1 | tee -a "$log"; }

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build="${KYT_BUILD_DIR:-$root/build}"
stage bash -c "cd '$build' && ctest --output-on-failure -j 2 --timeout 300"
if [ "${1:-}" != "--quick" ]; then
  # What a user sees: the same tests as an ordinary user (when run as root).
  stage "$root/scripts/test-as-user.sh"
  # The real USB serial stack (the kernel's cdc_acm driver, udev, a real
  # unplug) in a virtual machine.
  stage "$root/scripts/test-usb.sh"
  # The package is made from the build above (stripped), not a second build.
  "$root/scripts/package.sh" --build-dir "$build" | tee "$log.deb"
  stage "$root/scripts/test-package.sh" "$(tail -n 1 "$log.deb")"
  stage "$root/scripts/sanitize.sh"
  stage "$root/scripts/test-windows.sh"
  # The Windows packages from the build above, installed under wine.
  "$root/scripts/package-windows.sh" | tee "$log.win"
  stage "$root/scripts/test-windows-package.sh" $(tail -n 2 "$log.win")
  KYT_FUZZ_SECONDS="${KYT_FUZZ_SECONDS:-45}" "$root/scripts/fuzz.sh"
fi

# ctest's own lines: "100% tests passed, 0 tests failed out of 355".
total=0
failed=0
while read -r f n; do
  total=$((total + n))
  failed=$((failed + f))
done < <(sed -n 's/.* \([0-9][0-9]*\) tests failed out of \([0-9][0-9]*\).*/\1 \2/p' "$log")
# The other stages' own lines: "test-package.sh: 9 passed, 0 failed",
# "test-usb.sh: 10 passed, 0 failed", "test-as-user.sh: 0 passed, 1 failed"
# (a user stage that could not be set up).
while read -r p f; do
  total=$((total + p + f))
  failed=$((failed + f))
done < <(sed -n 's/^test-\(windows-package\|package\|usb\|as-user\).sh: \([0-9][0-9]*\) passed, \([0-9][0-9]*\) failed$/\2 \3/p' "$log")
echo
echo "tests: $((total - failed)) passed, $failed failed"
