#!/usr/bin/env bash
# Makes the Windows packages in dist/: kyt-upgrader-<version>-win64.zip (the
# programs and a README) and kyt-upgrader-<version>-win64-setup.exe, an NSIS
# installer with a Start-menu entry and an uninstaller. Builds the Windows
# edition first (scripts/build-windows.sh, into build-win/ or
# $KYT_WIN_BUILD_DIR) and installs NSIS when it is missing.
#   --from DIR   pack the programs and README.txt found in DIR instead of
#                building them
# Prints the paths of the zip and the installer as its last two lines.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KYT_WIN_BUILD_DIR:-$root/build-win}"
from=""
if [ "${1:-}" = "--from" ] && [ $# -eq 2 ]; then
  from="$(realpath "$2")"
elif [ $# -ne 0 ]; then
  echo "usage: scripts/package-windows.sh [--from DIR]" >&2
  exit 1
fi

if ! command -v makensis >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: nsis"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nsis >/dev/null
fi

if [ -z "$from" ]; then
  "$root/scripts/build-windows.sh"
fi
version="$(sed -n 's/^#define KYT_VERSION "\(.*\)"$/\1/p' "$build/generated/kyt_version.h" 2>/dev/null || true)"
if [ -z "$version" ]; then
  version="$(sed -n 's/^project(kyt_upgrader VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")"
fi
name="kyt-upgrader-$version-win64"
work="$build/package"
stage="$work/$name"
rm -rf "$stage"
mkdir -p "$work" "$root/dist"
if [ -n "$from" ]; then
  mkdir -p "$stage"
  cp "$from"/*.exe "$from/README.txt" "$stage/"
else
  cmake --install "$build" --prefix "$stage" --strip >/dev/null
fi
for exe in kyt-duvazevude.exe kytflash.exe; do
  if [ ! -f "$stage/$exe" ]; then
    echo "package-windows.sh: no $exe: this tree does not build it for Windows yet" >&2
    exit 1
  fi
done

zip="$root/dist/$name.zip"
rm -f "$zip"
(cd "$work" && cmake -E tar cf "$zip" --format=zip "$name")

# The installer installs, and the uninstaller deletes, exactly these files.
: >"$work/files.nsh"
: >"$work/unfiles.nsh"
for f in "$stage"/*; do
  base="$(basename "$f")"
  echo "File \"$f\"" >>"$work/files.nsh"
  echo "Delete \"\$INSTDIR\\$base\"" >>"$work/unfiles.nsh"
done
setup="$root/dist/$name-setup.exe"
makensis -V2 -DVERSION="$version" -DFILES="$work/files.nsh" -DUNFILES="$work/unfiles.nsh" \
  -DOUTFILE="$setup" "$root/packaging/windows/installer.nsi"
echo "$zip"
echo "$setup"
