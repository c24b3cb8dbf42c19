#!/usr/bin/env bash
# Builds the Windows edition (scripts/build-windows.sh) and runs its tests
# under wine, in a wine prefix of this run's own (<build-win>/wineprefix,
# made anew each run and shared by all its tests), with a virtual display
# for the window. Extra arguments go to ctest.
set -euo pipefail
# The prefix's steps run with their output hidden: a failing one is named.
trap 'echo "test-windows.sh: line $LINENO ended with status $?" >&2' ERR
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KYT_WIN_BUILD_DIR:-$root/build-win}"
linux="${KYT_BUILD_DIR:-$root/build}"
# The tests run the Linux kyt-devsim and kytflash of the native build.
[ -x "$linux/src/devsim/kyt-devsim" ] && [ -x "$linux/src/cli/kytflash" ] || "$root/scripts/build.sh"
if [ -z "${KYT_WINE_DISPLAY:-}" ]; then
  "$root/scripts/build-windows.sh" -DKYT_LINUX_BUILD_DIR="$linux"
  # The rest on one virtual display: wine's desktop process starts with the
  # prefix, and one started without a display leaves every window of the
  # run without a driver for as long as it lives.
  exec env KYT_WINE_DISPLAY=1 xvfb-run -a -s '-screen 0 1280x800x24' "$0" "$@"
fi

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
# The dialog font, "MS Shell Dlg", drawn with a CJK font so that the Chinese
# texts show; and wine draws the window's own frame and caption.
for font in "MS Shell Dlg" "MS Shell Dlg 2"; do
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
    /v "$font" /t REG_SZ /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
done
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
echo "test-windows.sh: wine prefix ready in $(( $(date +%s) - start )) s"

cd "$build"
# One test at a time: the tests that use the emulated device share the
# prefix's serial map.
ctest --output-on-failure --timeout 300 "$@"
