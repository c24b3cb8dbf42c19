#!/usr/bin/env bash
# Part (g) of run_all.sh: how fast the Windows edition answers the emulated
# device under wine, the window (kyt-duvazevude.exe, driven by the window
# tests' driver) and kytflash.exe side by side, alternating, in one wine
# prefix of its own; each upgrade against a fresh kyt-devsim on COM7, which
# measures the host's answer time per request. Run it on a display (xvfb-run).
#
#   wine_answers.sh WIN_BUILD DEVSIM HEX BIN CHUNK RUNS WORK
#
# Appends one line per upgrade to WORK/answers: "window|kytflash p50_ms
# p99_ms KiB/s requests".
set -euo pipefail
win="$1" devsim="$2" hex="$3" bin="$4" chunk="$5" runs="$6" work="$7"
root="$(cd "$(dirname "$0")/.." && pwd)"
window_exe="$win/src/win/kyt-duvazevude.exe"
flash_exe="$win/src/cli/kytflash.exe"
driver="$win/tests/windows/window_driver_test.exe"
for f in "$window_exe" "$flash_exe" "$driver"; do
  [ -f "$f" ] || { echo "wine_answers.sh: $f is missing (scripts/build-windows.sh)" >&2; exit 1; }
done

export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >/dev/null 2>&1 </dev/null
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1

. "$root/tests/windows/device_support.sh"

one() {  # window|kytflash -> appends its line to $work/answers
  local who="$1" dir="$work/g.$1"
  rm -rf "$dir"
  mkdir -p "$dir/kyt-firmware"
  ln -f "$hex" "$dir/kyt-firmware/kyt-app-V2.0.0.hex"
  # --count 0: the device stays after the upgrade, as a real one would, so
  # that the host ends its run as it ends with one.
  start_device "$(dirname "$(dirname "$(dirname "$devsim")")")" COM7 "$dir" --chunk "$chunk" --expect "$bin" \
    --count 0 --json --quiet --idle-timeout 120
  local status=0
  if [ "$who" = window ]; then
    KYT_WINDOW_EXE="$(winepath -w "$window_exe")" KYT_WORK_DIR="$(winepath -w "$dir")" KYT_DEVICE_COM=COM7 \
      LC_ALL=en_US.UTF-8 wine "$driver" --gtest_filter='WindowBench.*' >"$dir/host.out" 2>&1 || status=$?
  else
    (cd "$dir" && wine "$flash_exe" upgrade kyt-firmware/kyt-app-V2.0.0.hex --port COM7) >"$dir/host.out" 2>&1 ||
      status=$?
  fi
  stop_device || true
  unregister_device USBSER000
  if [ "$status" != 0 ] || ! grep -q '"result":"ok"' "$dir/devsim.out"; then
    echo "wine_answers.sh: the $who's upgrade failed:" >&2
    cat "$dir/host.out" "$dir/devsim.err" >&2
    exit 1
  fi
  awk -v who="$who" -v RS=',' -F':' '
    $1 ~ /answer_p50_ms/ { p50 = $2 } $1 ~ /answer_p99_ms/ { p99 = $2 }
    $1 ~ /kib_per_s/ { kib = $2 } $1 ~ /"requests"/ { req = $2 }
    END { print who, p50, p99, kib, req }' "$dir/devsim.out" >>"$work/answers"
}

for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then one window; one kytflash; else one kytflash; one window; fi
done
