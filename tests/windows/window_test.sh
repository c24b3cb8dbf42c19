#!/usr/bin/env bash
# The window under wine: window_driver_test starts it in a folder with the
# sample firmware, with the emulated device as a USB serial COM port, and
# drives it from start-up through an upgrade to Esc. The device must receive
# the image byte for byte.
#   window_test.sh DRIVER.exe WINDOW.exe LINUX_BUILD zh|en|zh-Hant|sums-wrong|sums-right [SCREENSHOT.png]
# zh: the user's interface language is Chinese, the window's own (all the
# Chinese checks); en: it is English, and so is the window; zh-Hant: it is
# Chinese of Taiwan, and the window is in Traditional Chinese. sums-wrong,
# sums-right: in Chinese, kyt-firmware holds a SHA256SUMS that lists the
# newest file (the one loaded at start-up) with another digest, or with its
# own; the window must refuse it, or load it. No upgrade is run.
set -euo pipefail
trap 'echo "window_test.sh: line $LINENO ended with status $?" >&2' ERR
driver="$1" window="$2" linux="$3" language="$4" shot="${5:-}"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/device_support.sh"
case "$language" in
  # Wine takes the user's interface language from the locale variables.
  zh) locale=zh_CN.UTF-8 suite='WindowTest.*' ;;
  en) locale=en_US.UTF-8 suite='TranslatedWindowTest.*' ;;
  zh-Hant) locale=zh_TW.UTF-8 suite='TranslatedWindowTest.*' ;;
  sums-wrong | sums-right) locale=zh_CN.UTF-8 suite='FileCheckWindowTest.*' ;;
  *) echo "window_test.sh: language zh, en, zh-Hant, sums-wrong or sums-right, not $language" >&2; exit 2 ;;
esac
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir "$work/kyt-firmware"
cp "$linux"/kyt-firmware/*.hex "$work/kyt-firmware/"
"$linux/src/cli/kytflash" convert "$work/kyt-firmware/kyt-app-V1.2.3.hex" "$work/expect.bin" >/dev/null
export KYT_FILE_SHA256="" KYT_LISTED_SHA256=""
if [[ "$language" == sums-* ]]; then
  (cd "$work/kyt-firmware" && sha256sum -- *.hex >SHA256SUMS)
  KYT_FILE_SHA256="$(sha256sum "$work/kyt-firmware/kyt-app-V1.2.3.hex" | cut -d' ' -f1)"
  KYT_LISTED_SHA256="$KYT_FILE_SHA256"
  if [ "$language" = sums-wrong ]; then
    # The digest of another file of the folder, listed for the newest.
    KYT_LISTED_SHA256="$(sha256sum "$work/kyt-firmware/kyt-app-V1.0.0.hex" | cut -d' ' -f1)"
    sed -i "s/^$KYT_FILE_SHA256 /$KYT_LISTED_SHA256 /" "$work/kyt-firmware/SHA256SUMS"
  fi
  cat "$work/kyt-firmware/SHA256SUMS"
fi
# --count 0: the device stays after the upgrade, as a real one would.
start_device "$linux" COM7 "$work" --chunk 1024 --expect "$work/expect.bin" --count 0 --idle-timeout 120

export KYT_WINDOW_EXE KYT_WORK_DIR KYT_DEVICE_COM=COM7 KYT_SCREENSHOT="" KYT_IMAGE_BYTES KYT_WINDOW_LANG="$language"
KYT_WINDOW_EXE="$(winepath -w "$window")"
KYT_WORK_DIR="$(winepath -w "$work")"
KYT_IMAGE_BYTES="$(stat -c %s "$work/expect.bin")"
[ -n "$shot" ] && KYT_SCREENSHOT="$(winepath -w "$work/window.bmp")"
status=0
LC_ALL="$locale" wine "$driver" --gtest_filter="$suite" || status=$?
stop_device || true
if [[ "$language" == sums-* ]]; then
  :  # no upgrade is run
elif ! grep -q 'upgrade ok' "$work/devsim.err" || grep -q 'upgrade failed' "$work/devsim.err"; then
  echo "the device did not receive the image whole:"
  cat "$work/devsim.err"
  status=1
fi
# The screenshot is for people to look at, not a check: when it cannot be
# made, one line says so and the verdict stays the checks' own.
# ImageMagick by its own names first: another program may be "convert".
if [ -n "$shot" ]; then
  rm -f "$shot"
  convert="$(command -v magick || command -v convert-im6.q16 || command -v convert || true)"
  if [ ! -s "$work/window.bmp" ]; then
    echo "window_test.sh: no screenshot: the driver saved none"
  elif [ -z "$convert" ]; then
    echo "window_test.sh: no screenshot: ImageMagick's convert is missing"
  elif ! "$convert" "$work/window.bmp" "$shot" 2>"$work/convert.err" || [ ! -s "$shot" ]; then
    rm -f "$shot"
    echo "window_test.sh: no screenshot: $convert failed: $(head -n 1 "$work/convert.err")"
  else
    echo "window_test.sh: screenshot in $shot"
  fi
fi
exit "$status"
