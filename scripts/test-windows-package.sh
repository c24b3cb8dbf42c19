#!/usr/bin/env bash
# Checks the Windows packages under wine, in a wine prefix of its own: the zip
# holds the programs and the README; the installer installs silently, the
# installed kytflash.exe runs and tells its version, the Start-menu entry and
# the uninstall entry are there, the entry starts the window in a folder of
# the public Documents with an empty kyt-firmware in it, and the uninstaller
# removes all of it (that folder only while it is empty).
#   scripts/test-windows-package.sh dist/kyt-upgrader-<v>-win64.zip dist/kyt-upgrader-<v>-win64-setup.exe
set -uo pipefail
if [ $# -ne 2 ] || [ ! -f "$1" ] || [ ! -f "$2" ]; then
  echo "usage: scripts/test-windows-package.sh ZIP SETUP.exe" >&2
  exit 1
fi
zip="$(realpath "$1")"
setup="$(realpath "$2")"
version="$(basename "$zip" | sed -n 's/^kyt-upgrader-\(.*\)-win64\.zip$/\1/p')"

WINEPREFIX="$(mktemp -d)"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX"' EXIT
work="$WINEPREFIX/out"
mkdir -p "$work"
dir="$WINEPREFIX/drive_c/Program Files/KYT Firmware Upgrader"
winDir='C:\Program Files\KYT Firmware Upgrader'
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KYT 固件升级工具"
workDir="$WINEPREFIX/drive_c/users/Public/Documents/KYT Firmware Upgrader"
winWorkDir='C:\users\Public\Documents\KYT Firmware Upgrader'
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kyt-upgrader'

passed=0
failed=0
check() {  # check NAME COMMAND...: runs COMMAND, its output kept for a failure
  local what="$1"
  shift
  if "$@" >"$work/log" 2>&1; then
    passed=$((passed + 1))
    echo "  ok    $what"
  else
    failed=$((failed + 1))
    echo "  FAIL  $what"
    sed 's/^/        /' "$work/log"
  fi
}

zip_holds() {
  local listing
  listing="$(cmake -E tar tf "$zip")" || return 1
  echo "$listing"
  for f in kyt-duvazevude.exe kytflash.exe README.txt; do
    grep -qx "kyt-upgrader-$version-win64/$f" <<<"$listing" || return 1
  done
}

installs() {
  wine "$setup" /S && wineserver -w &&
    [ -f "$dir/kytflash.exe" ] && [ -f "$dir/kyt-duvazevude.exe" ] && [ -f "$dir/uninstall.exe" ]
}

version_runs() {
  local out
  out="$(wine "$winDir\\kytflash.exe" --version | tr -d '\r')" || return 1
  echo "$out"
  [ "$out" = "kytflash $version" ]
}

entries() {
  ls "$menu" && [ -f "$menu/KYT 固件升级工具.lnk" ] && wine reg query "$key" /v DisplayVersion
}

# The entry's working folder ("Start in"), which a .lnk holds in UTF-16 after
# its length (which strings may read as one more character), and the folder
# it names, made with an empty kyt-firmware.
working_folder() {
  local strings line found=""
  strings="$(strings -el "$menu/KYT 固件升级工具.lnk")" || return 1
  echo "$strings"
  while IFS= read -r line; do
    line="${line,,}"
    [ "${line%"${winWorkDir,,}"}" != "$line" ] && [ ${#line} -le $((${#winWorkDir} + 1)) ] && found=1
  done <<<"$strings"
  [ -n "$found" ] && [ -d "$workDir/kyt-firmware" ] && [ -z "$(ls -A "$workDir/kyt-firmware")" ]
}

uninstalls() {
  [ -f "$dir/uninstall.exe" ] || return 1
  wine "$winDir\\uninstall.exe" /S && wineserver -w
  # The uninstaller runs from a copy of itself; wait until it is done.
  for _ in $(seq 50); do
    [ ! -e "$dir" ] && break
    sleep 0.2
  done
  [ ! -e "$dir" ] && [ ! -e "$menu" ] && [ ! -e "$workDir" ] && ! wine reg query "$key" >/dev/null 2>&1
}

echo "test-windows-package.sh: kyt-upgrader $version"
wineboot -i >/dev/null 2>&1
wineserver -w
check "the zip holds both programs and the README" zip_holds
check "the installer installs silently" installs
check "the installed kytflash.exe --version" version_runs
check "Start-menu entry and uninstall entry" entries
check "the entry starts in the public Documents' folder with kyt-firmware" working_folder
check "the uninstaller removes it all" uninstalls

echo "test-windows-package.sh: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
